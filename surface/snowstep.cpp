// Snow model: the step — forcing of a cell, the pack's melt and accumulation
// (or the glacier's), the layered pack, snow cover, age and albedo after melt —
// and its end: states of the response units, snow slides, dump files of
// inconsistent layered packs.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "kernel/cellloop.h"
#include "kernel/gridstore.h"
#include "kernel/responseunits.h"
#include "kernel/spinuptable.h"
#include "surface/snowmod.h"
#include "surface/snowslide.h"
#include "tables/landuse.h"

using namespace snowphys;

namespace
{
// Lower than kSnowCoverPack, so a pack of 3 mm gets a snow albedo before melt but the
// LandUseAlbedo value after it. Both comparisons are strict: exactly 2.5 mm does not count as snow
// here.
constexpr double kAlbedoPackBefore = 2.5;  // mm of snow for a snow albedo before melt
constexpr double kSnowCoverPack = 5.0;     // mm of snow for a snow-covered cell

// A cell's values as the physics sees them, and back.
SnowCellValues CellValues(double P, double snowShare, double rainShare, double s, double l, double h)
{
    // Sets just the water and storage fields. Temperatures, sublimation and energy balance are
    // left to PackCellStep, which fills them for the energy-balance methods.
    SnowCellValues v;
    v.waterInput = P;
    v.snowFraction = snowShare;
    v.rainFraction = rainShare;
    v.solid = s;
    v.liquid = l;
    v.total = h;
    return v;
}
}  // namespace

double schneemodellklasse::SeasonalMeltFactor(int stepDay, int stepMonth) const
{
    return SeasonalFactor(RMFMIN, RMFMAX, stepDay, stepMonth);
}

// ---------------------------------------------------------------------------
// the step

namespace
{
// The layered pack takes the changes the pack physics made to the single
// pack, the melt goes over to level 0 of the liquid stack, the water that
// froze leaves the step's rain or the levels' liquid water; the cell's snow
// cover becomes the pack's. Returns the rain that passes down.
double SettleLayeredPack(LayeredSnowCell& layers, const PackStepResult& step, double T, SnowCellValues& v)
{
    double rainPassed = step.rain;
    double refrozen = 0.0;  // liquid water frozen into the pack's solid
    // The changes are replayed in the order in which SnowPackStep recorded them, so that the
    // levels go through the same sequence as the single pack.
    for (int k = 0; k < step.callCount; ++k)
        for (int i = 0; i < step.calls[k].changeCount; ++i)
        {
            const snowphys::LayeredSnowChange& change = step.calls[k].changes[i];
            UpdateLayeredSnowPack(layers, change.weight, change.amount, T);
            // Mode 1 changes count as water that froze: weight 0.5 and amount 4 add 2 mm to
            // refrozen. That water is already in the solid levels now and must be taken from the
            // rain or the liquid levels below, or it would exist twice.
            if (change.mode == 1) refrozen += change.weight * change.amount;
        }
    if (step.outflow.melted > 0.0)
    {
        UpdateLayeredSnowPack(layers, 1.0, -step.outflow.melted, T);
        // SnowStep cleared level 0 earlier in the step, so the melt does not pile up on what was
        // handed over in the step before.
        layers.liquid[0] += step.outflow.melted;
    }
    else if (step.outflow.melted < 0.0)
    {
        // a negative melt of the combination formula refreezes liquid water
        UpdateLayeredSnowPack(layers, 1.0, -step.outflow.melted, T);
        // melted is negative here, so the subtraction raises refrozen: a value of -1.5 puts 1.5 mm
        // into the pack and adds 1.5 mm to the water to be taken away below.
        refrozen -= step.outflow.melted;
    }
    // the water that froze: first the step's rain on the cold pack, then
    // the liquid water of the pack's levels from the top down
    const double fromRain = std::min(std::max(rainPassed, 0.0), std::max(refrozen, 0.0));
    // With 3 mm of rain and 5 mm refrozen, all 3 mm of the rain are used up, none passes down and
    // a rest of 2 mm goes to the loop. The clamps at 0 keep a negative rain or refrozen amount
    // from turning into a transfer.
    rainPassed -= fromRain;
    double rest = refrozen - fromRain;
    for (int k = 1; k <= layers.levels && rest > 0.0; ++k)
    {
        // If level 1 holds 1.5 mm and level 2 holds 4 mm, a rest of 2 mm takes 1.5 and then 0.5. A
        // level with a negative value gives nothing instead of raising the rest.
        const double taken = std::min(rest, std::max(layers.liquid[k], 0.0));
        layers.liquid[k] -= taken;
        rest -= taken;
    }
    // the snow cover is the pack's: the rain passes down (below), the
    // melt went over to level 0 of the liquid stack for the soil model
    double packSolid = 0.0, packLiquid = 0.0;
    for (int k = 1; k <= layers.levels; ++k)
    {
        packSolid += layers.solid[k];
        packLiquid += layers.liquid[k];
    }
    // These sums replace what SnowPackStep left in v, so the grids that PackCellStep writes agree
    // with the levels and not with the single-pack result.
    v.solid = packSolid;
    v.liquid = packLiquid;
    v.total = packSolid + packLiquid;
    return rainPassed;
}
}  // namespace

// Sets up the constants shared by the cells, then takes each computed cell through albedo,
// forcing, melt and snow cover, in that order because each stage reads what the one before wrote.
// The response units' copies are refreshed at the end. Slides and statistics wait for
// SnowStepFinish.
void schneemodellklasse::SnowStep(const StepDate& date)
{
    teilmodellklasse::RunStep(date);
    if (!IsActive()) return;
    if (!waterInput) SelectWaterInput(interceptionFirst);

    StepConstants step;
    step.meltFactor = SeasonalMeltFactor(date.day, date.month);
    step.snowRadiation = glacier_.SeasonalSnowRadiationFactor(date.day, date.month);
    step.iceRadiation = glacier_.SeasonalIceRadiationFactor(date.day, date.month);
    const GlacierContext glacierContext = GlacierContextOf();
    // Called without using a result, right before nightFraction and daylightFraction are read;
    // keep it ahead of those two reads.
    DaylightFraction();
    // Above 720 the step is split into a night and a day part with their own weights; at exactly
    // 720 it still runs as one part with weight 1.
    step.daily = timeInterval > 720.0;
    step.nightWeight = nightFraction;
    step.dayWeight = daylightFraction;
    for (StatTable* s : StatTablesInOrder()) s->table.Reset();
    for (int i = 1; i <= tracerCount; ++i)
        if (tracers[static_cast<std::size_t>(i)]->statistics)
            tracers[static_cast<std::size_t>(i)]->statistics->ResetZoneSums();

    step.energy = IsEnergyBalanceMethod(method);
    step.stepsPerDay = stepsPerDay;
    step.landuse = Setup().landuseTable;
    // The layer grids count from 1, so a size of 1 means that there is no layer. The null pointer
    // then makes LandUseAlbedo keep the cell's present albedo.
    step.landuse1 = landuseLayerGrids.size() > 1 ? landuseLayerGrids[1] : nullptr;
    // Atomic because cells may be worked on by several threads. The step constants hold just a
    // pointer to this local, so it has to outlive the loop.
    std::atomic<long> unconverged{0};
    step.unconverged = &unconverged;

    CellDomainOptions options;
    // With response units the loop computes the master cells; CopyHruStates hands their results to
    // the other cells after the loop.
    options.hruMastersOnly = hruMasters != nullptr;
    CellLoop loop(CellDomainOf(*this, options));
    loop.ForEachCell(
        [&](int r, int c)
        {
            const double T = temperature[r][c];
            const double z = elevationGrid ? elevationGrid[r][c] : 0.0;

            // PackCellStep assigns both grids, but glacierized cells can bypass it. Without this
            // reset they could start from the values of the step before.
            outflow.data[r][c] = 0.0;
            meltOnly.data[r][c] = 0.0;
            LayeredSnowCell layers;
            if (layeredSnowActive)
            {
                layers = LayeredPack(r, c);
                // Level 0 carries the melt handed over within one step. The old amount has to go
                // before SettleLayeredPack adds the new one.
                layers.liquid[0] = 0.0;
                // what evapotranspiration took from the pack before this step (the
                // energy-balance methods hold their own sublimation there, which
                // reached the layered pack when it happened)
                if (!step.energy && snowEvaporation && snowEvaporation[r][c] > 0.0)
                    UpdateLayeredSnowPack(layers, 1.0, -snowEvaporation[r][c], T);
            }

            // albedo before melt
            const double packBefore = solid.data[r][c] + liquid.data[r][c];
            // Must be written before DayForcing, which copies albedo[r][c] into the forcing.
            // SnowCoverAfterMelt replaces it once the melt is known.
            albedo[r][c] = packBefore > kAlbedoPackBefore
                               ? SnowAlbedo(snowAge.data[r][c], T, ALBsnow_min, ALBsnow_max)
                               : LandUseAlbedo(step, r, c, z);

            SnowForcing dayForcing = DayForcing(step, r, c, T, z);
            SnowForcing nightForcing = dayForcing;
            // The night part is a copy of the day's forcing with its own temperature and weight,
            // so wind, humidity, radiation and the rest are the same in both. In a shorter step
            // night stays null and the day part stands for the whole step.
            if (step.daily)
            {
                nightForcing.T = nightTemperature[r][c];
                nightForcing.weight = step.nightWeight;
                dayForcing.weight = step.dayWeight;
            }
            const SnowForcing* night = step.daily ? &nightForcing : nullptr;

            // glacier cells melt their snow, then firn or ice
            const double g = GlacierFraction(r, c);
            // Done ahead of the branch below, since both routes can reach glacier_.CellStep. Cells
            // without ice thus show no firn or ice melt, and glacierizedOld keeps the fraction
            // from before that call.
            if (HasGlacierModel())
            {
                glacier_.meltFromFirn.data[r][c] = 0.0;
                glacier_.meltFromIce.data[r][c] = 0.0;
                glacier_.glacierizedOld.data[r][c] = glacier_.glacierGrid[r][c];
                glacier_.snowMeltOnGlacier.data[r][c] = 0.0;
            }
            LayeredSnowCell* pack = layeredSnowActive ? &layers : nullptr;
            // A glacierized cell reaches glacier_.CellStep once on either route: directly here, or
            // with method 13 from the end of PackCellStep, after the ordinary snow pack has been
            // treated. Adding a second call would melt its snow twice.
            if (g > 0.0 && glacier_.glacierMethod != 13)
                glacier_.CellStep(glacierContext, r, c, night, dayForcing, pack, step.snowRadiation,
                                  step.iceRadiation);
            else
                PackCellStep(step, glacierContext, r, c, g, night, dayForcing, pack);

            SnowCoverAfterMelt(step, glacierContext, r, c, T, z);

            // The check compares a level with the next one and so needs at least two. It returns
            // false just when closeAfterDump is set, which ends the run through loop.Fail.
            if (dumpOptions.dumpMode && layeredSnowActive && snowLevels > 1 &&
                !CheckLayeredPack(r, c, T, waterInput[r][c]))
                loop.Fail(*log, 199,
                          "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
                          "---------------------------------------------\n\n",
                          " a dumpfile has been written and Torvi aborts now.\n",
                          "-------------------------------------------------------------\n\n");
        });

    unconvergedCells = unconverged.load();
    if (unconvergedCells > 0)
        LogMessage(*log, "DEBUG: snow surface temperature search without convergence in ", unconvergedCells,
                   " cells");
    // the cells of response units take their master's snow of this step
    // before interception and the soil use it (its outflow is their water
    // input), not the one of the step before
    CopyHruStates();
}

double schneemodellklasse::LandUseAlbedo(const StepConstants& step, int r, int c, double z) const
{
    if (!step.landuse || !step.landuse1) return albedo[r][c];
    // The grid stores codes as doubles, so 3.0 selects entry 3. Zero and negative values, such as
    // a nodata value of -9999, fall below 1 and leave the albedo as it is.
    const int k = static_cast<int>(step.landuse1[r][c]);
    if (k < 1) return albedo[r][c];
    return step.landuse[k].AlbedoAtDate(*log, Date().day, Date().month, Date().year, 1, z, r, c);
}

// Collects the cell's weather for the physics. A grid that is not there gives 0. For the radiation
// correction and the observed surface temperature, where 0 could be a real value, a separate flag
// tells whether the grid exists.
SnowForcing schneemodellklasse::DayForcing(const StepConstants& step, int r, int c, double T, double z) const
{
    SnowForcing dayForcing;
    dayForcing.T = T;
    dayForcing.weight = 1.0;
    dayForcing.wind = windSpeed ? windSpeed[r][c] : 0.0;
    dayForcing.relativeHumidity = airHumidity ? airHumidity[r][c] : 0.0;
    dayForcing.cloudiness = cloudiness ? cloudiness[r][c] : 0.0;
    dayForcing.globalRadiation = globalRadiation ? globalRadiation[r][c] : 0.0;
    dayForcing.albedo = albedo[r][c];
    dayForcing.elevation = z;
    dayForcing.vapourPressure = vaporPressure ? vaporPressure[r][c] : 0.0;
    dayForcing.depositionIndex = depositionIndex ? depositionIndex[r][c] : 0.0;
    dayForcing.haveRadiationCorrection = radiationCorrection != nullptr;
    dayForcing.radiationCorrection = radiationCorrection ? radiationCorrection[r][c] : 0.0;
    dayForcing.haveSurfaceTemperature = surfaceTemperatureObserved != nullptr;
    dayForcing.surfaceTemperature = surfaceTemperatureObserved ? surfaceTemperatureObserved[r][c] : 0.0;
    // A cell counts as lake only with a lake code and ponded water on it; a lake cell that has
    // fallen dry is treated as land.
    dayForcing.lakeSurface = lakeFlowControl != 0 && lakeCodes && pondingStorage && lakeCodes[r][c] > 0.0 &&
                             pondingStorage[r][c] > 0.0;
    dayForcing.meltFactor = step.meltFactor;
    return dayForcing;
}

// Copies the cell's state from the grids into v, lets SnowPackStep change it, and writes it back.
// Tracers join the pack before that and leave after it. Night may be null, and layers is null
// without the layered pack.
void schneemodellklasse::PackCellStep(const StepConstants& step, const GlacierContext& glacierContext, int r,
                                      int c, double g, const SnowForcing* night,
                                      const SnowForcing& dayForcing, LayeredSnowCell* layers)
{
    const double T = dayForcing.T;
    // solutes of the water input join the pack (cells without glacier)
    const bool traced = g <= 0.0 && tracerCount > 0;
    // Has to run before SnowPackStep: the mixing needs the pack and the water input as they were
    // before the step, and both grids are overwritten further down.
    if (traced)
        for (int i = 1; i <= tracerCount; ++i)
        {
            TracerStore& t = *tracers[static_cast<std::size_t>(i)];
            t.storage[r][c] =
                snowtracer::TracerIntoPack(TracerParametersOf(i), t.storage[r][c],
                                           t.inputConcentration ? t.inputConcentration[r][c] : 0.0,
                                           solid.data[r][c] + liquid.data[r][c], waterInput[r][c]);
        }
    SnowCellValues v = CellValues(waterInput[r][c], snowFraction.data[r][c], rainFraction.data[r][c],
                                  solid.data[r][c], liquid.data[r][c], total.data[r][c]);
    if (step.energy)
    {
        v.snowTemperature = snowTemp.data[r][c];
        v.surfaceTemperature = surfTemp.data[r][c];
        v.sublimation = snowEvaporation[r][c];
        if (heatTransferActive) v.energyBalance = energyBalance.data[r][c];
    }
    const PackStepResult result = SnowPackStep(params, night, dayForcing, v);
    // Relaxed order is enough, because just the total matters and it is read after the loop has
    // ended.
    if (!result.searchConverged) step.unconverged->fetch_add(1, std::memory_order_relaxed);
    // Must come before v is written back, since SettleLayeredPack replaces the solid, liquid and
    // total values in it.
    const double rainPassed = layers ? SettleLayeredPack(*layers, result, T, v) : result.rain;

    waterInput[r][c] = v.waterInput;
    snowFraction.data[r][c] = v.snowFraction;
    rainFraction.data[r][c] = v.rainFraction;
    solid.data[r][c] = v.solid;
    // The total is not stored here; SnowCoverAfterMelt sets it from solid plus liquid for both
    // routes of SnowStep.
    liquid.data[r][c] = v.liquid;
    // with the layered pack the soil model drains the pack: the melt goes
    // over through level 0 of the liquid stack, and the water that leaves
    // the snow cover here is the rain, which reaches the pack (or the
    // ground) once, after interception (the rain of the night and the day
    // parts of a daily step, each split by its own temperature)
    outflow.data[r][c] = layers ? rainPassed : result.outflow.outflow;
    meltOnly.data[r][c] = result.outflow.meltOutflow;
    if (step.energy)
    {
        snowTemp.data[r][c] = v.snowTemperature;
        surfTemp.data[r][c] = v.surfaceTemperature;
        snowEvaporation[r][c] = v.sublimation;
        if (heatTransferActive) energyBalance.data[r][c] = v.energyBalance;
    }
    // Follows the pack step because the stored tracer is shared between the outflow and the water
    // that v still holds afterwards.
    if (traced)
        for (int i = 1; i <= tracerCount; ++i)
        {
            TracerStore& t = *tracers[static_cast<std::size_t>(i)];
            const snowtracer::TracerOutflow o = snowtracer::TracerWithOutflow(
                TracerParametersOf(i), t.storage[r][c], result.outflow.outflow, v.solid, v.liquid);
            t.storage[r][c] = o.storage;
            t.flux[r][c] = o.concentration;
        }
    // As called from SnowStep, this is reached with glacier method 13 alone. It stands after the
    // write-back, so that the glacier step finds this step's snow in the grids.
    if (g > 0.0)
    {
        glacier_.CellStep(glacierContext, r, c, night, dayForcing, layers, step.snowRadiation,
                          step.iceRadiation);
    }
    else if (glacier_.glacierSolid.data)
    {
        // Without ice there is no glacierized part to carry snow. Clearing it keeps amounts from
        // an earlier step out of glacierTotal. The three grids are taken to exist together, as
        // only the solid one is tested.
        glacier_.glacierSolid.data[r][c] = 0.0;
        glacier_.glacierLiquid.data[r][c] = 0.0;
        glacier_.glacierTotal.data[r][c] = 0.0;
    }
}

// Runs after either melt route and derives cover, age, albedo and totals from the storages that
// route left. The age comes before the albedo, which is computed from the new age.
void schneemodellklasse::SnowCoverAfterMelt(const StepConstants& step, const GlacierContext& glacierContext,
                                            int r, int c, double T, double z)
{
    const double snowPack = solid.data[r][c] + liquid.data[r][c];
    // A covered step counts as its part of a day: with 24 steps per day it gives 1/24, so a fully
    // covered day sums to 1.
    daysSnow.data[r][c] = snowPack > kSnowCoverPack ? 1.0 / step.stepsPerDay : 0.0;
    snowAge.data[r][c] = NextSnowAge(snowAge.data[r][c], T, waterInput[r][c], snowPack, params.T0R,
                                     params.transzone, step.stepsPerDay);
    albedo[r][c] = snowPack > kSnowCoverPack ? SnowAlbedo(snowAge.data[r][c], T, ALBsnow_min, ALBsnow_max)
                                             : LandUseAlbedo(step, r, c, z);
    total.data[r][c] = snowPack;
    if (glacier_.glacierTotal.data)
        glacier_.glacierTotal.data[r][c] =
            glacier_.glacierSolid.data[r][c] + glacier_.glacierLiquid.data[r][c];
    if (glacier_.permafrostActive) glacier_.PermafrostCellStep(glacierContext, r, c);
}

// Snow has to fill the levels without a gap down to snowLevels. j is the first level with solid
// snow above an empty one, i the first with liquid water but no solid snow; 0 means not found.
// Solid values of 4, 0, 2 give j = 1.
bool schneemodellklasse::CheckLayeredPack(int r, int c, double airTemperature, double waterInputValue)
{
    const double* s = sweSolid[r][c];
    const double* l = sweLiquid[r][c];
    int j = 0, i = 0;
    for (int k = 1; k < snowLevels && !j; ++k)
        if (s[k] > 0.0 && s[k + 1] <= 0.0) j = k;
    for (int k = 1; k < snowLevels && !i; ++k)
        if (l[k] > 0.0 && s[k] <= 0.0) i = k;
    if (!j && !i) return true;

    // the counter decides without lost increments which cells write a file
    const long maximum = dumpOptions.maxDumpFiles;
    const long before = dumpCounter.fetch_add(1);
    const long count = before + 1;
    // fetch_add gives each caller its own number. With a maximum of 2 and a counter starting at 0,
    // the callers that got 0 and 1 write a file and the next does not; a maximum of 0 lifts the
    // limit.
    if (maximum == 0 || before < maximum)
    {
        char stamp[64];
        // Month, day and hour are padded to two digits, so 7 March 2001, hour 5, becomes
        // 2001030705. The casts make the arguments fit %lld whatever integer type the date fields
        // have.
        std::snprintf(stamp, sizeof stamp, "%lld%02lld%02lld%02lld", static_cast<long long>(Date().year),
                      static_cast<long long>(Date().month), static_cast<long long>(Date().day),
                      static_cast<long long>(Date().hour));
        // Gives names such as MPI_0_swes(1)_dump_row_12_col_7_2001030705.dmp. Process, row, column
        // and hour keep cells that fail in the same step from overwriting each other's files.
        std::string name = "MPI_" + std::to_string(processNumber) + "_";
        if (j) name += "swes(" + std::to_string(j) + ")_";
        if (i) name += "swel(" + std::to_string(i) + ")_";
        name += "dump_row_" + std::to_string(r) + "_col_" + std::to_string(c) + "_" + stamp + ".dmp";
        WriteDumpFile(name, r, c, airTemperature, waterInputValue);
    }
    if (dumpOptions.closeAfterDump) return false;
    if (count < maximum && dumpOptions.repairAfterDump)
    {
        LogFromAnyThread(*log,
                         "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n",
                         "nothing to here");
    }
    // One cell alone gets this count, so the notice is logged once and not for each later cell.
    if (count == maximum)
    {
        LogFromAnyThread(
            *log, "DEBUG: \n ---- Snow model: command line option -dumpmode:", maximum,
            " with maxDumpFiles=", count, " active! --------\n", "\n ", count,
            " has now be written. Continuing from now on without writing dump files for this instance and "
            "MPI-rank...");
    }
    return true;
}

// Writes the cell as plain doubles in the machine's byte order, without header or field names. A
// reader has to know the level count, the method and the active switches, so changing the order or
// a condition here changes the file format.
void schneemodellklasse::WriteDumpFile(const std::string& name, int r, int c, double airTemperature,
                                       double waterInputValue)
{
    FilePtr file(std::fopen(name.c_str(), "wb"));
    if (!file) return;
    std::FILE* f = file.get();
    const auto put = [f](double v) { std::fwrite(&v, sizeof v, 1, f); };
    // A missing grid is written as nodata, so the values after it keep their positions.
    const auto cell = [&](double** g) { put(g ? g[r][c] : Setup().nodata); };
    // Level 0 is included: with 6 snow levels each stack gives 7 values and the four stacks 28.
    for (double*** stack : {sweSolid, sweLiquid, layerThickness, layerDensity})
        for (int k = 0; k <= snowLevels; ++k) put(stack[r][c][k]);
    cell(upperIndexSnow);
    cell(snowEvaporation);
    cell(solid.data);
    cell(liquid.data);
    cell(total.data);
    put(airTemperature);
    cell(albedo);
    for (std::size_t k = 1; k < landuseLayerGrids.size(); ++k) cell(landuseLayerGrids[k]);
    cell(elevationGrid);
    put(waterInputValue);
    // Unlike the single missing grids above, the blocks from here on are left out entirely when
    // their condition fails, which makes the record shorter.
    if (glacier_.glacierGrid) cell(glacier_.glacierGrid);
    if (glacier_.glacierSolid.data)
    {
        cell(glacier_.glacierSolid.data);
        cell(glacier_.glacierLiquid.data);
        cell(glacier_.glacierSnowEvaporation.data);
        if (IsEnergyBalanceMethod(method))
        {
            cell(glacier_.glacierSnowTemp.data);
            cell(glacier_.glacierSurfTemp.data);
            cell(glacier_.glacierEnergyBalance.data);
        }
    }
    if (IsEnergyBalanceMethod(method))
    {
        cell(snowTemp.data);
        cell(surfTemp.data);
        cell(energyBalance.data);
        cell(airHumidity);
        cell(cloudiness);
        cell(globalRadiation);
    }
    if (glacier_.firnLayers)
        for (int k = 0; k <= glacier_.firnLevels; ++k) put(glacier_.firnLayers[r][c][k]);
    if (lakeFlowControl != 0)
    {
        cell(lakeCodes);
        cell(pondingStorage);
    }
    if (NeedsWindSpeed(method)) cell(windSpeed);
    if (radiationCorrection) cell(radiationCorrection);
    // the record ends with the date as four ints: hour, day, month, year
    const StepDate& d = Date();
    const int stamp[4] = {d.hour, d.day, d.month, d.year};
    std::fwrite(stamp, sizeof stamp[0], 4, f);
}

// SnowSlidePass moves snow in the single-pack grids only. Here the levels catch up by the
// difference to level 0 of the solid stack, which is taken as the layered pack's total: 42 against
// 40 mm adds 2 mm. Differences of up to 0.0005 mm are left alone.
void schneemodellklasse::SlidesIntoLayeredPacks()
{
    CellLoop loop(CellDomainOf(*this));
    loop.ForEachCell(
        [&](int r, int c)
        {
            LayeredSnowCell pack = LayeredPack(r, c);
            const double delta = solid.data[r][c] - pack.solid[0];
            if (std::fabs(delta) <= 0.0005) return;
            // Snow cannot be warmer than 0 degrees, so the air temperature is capped there. It is
            // used when no layer temperature can be taken.
            double t = std::min(0.0, temperature[r][c]);
            const int upper = static_cast<int>(*pack.upperIndex);
            // Takes the level halfway between the uppermost one and the ground: with 5 levels and
            // upper = 2 this is level 3. An upper index beyond snowLevels fails the test, and the
            // capped air temperature stays.
            if (layerTemperature && snowLevels >= upper) t = pack.temperature[(snowLevels + upper) / 2];
            UpdateLayeredSnowPack(pack, 1.0, delta, t);
        });
}

// Gives the cells of a response unit the state of their master; without units it returns at once.
// It runs at the end of SnowStep and again in SnowStepFinish, so changes made to a master in
// between also reach its cells.
void schneemodellklasse::CopyHruStates()
{
    if (!hruMasters || !hruGrid || !Setup().spinUpTable) return;
    std::vector<double**> grids = {total.data,     solid.data,        liquid.data,       daysSnow.data,
                                   snowAge.data,   snowFraction.data, rainFraction.data, albedo,
                                   outflow.data,   meltOnly.data,     snowTemp.data,     surfTemp.data,
                                   inputMass.data, mobileMass.data,   deposition.data};
    // glacier cells: melt grids, and with dynamic glaciers their state (the firn stack below)
    for (ModuleGrid* g : {&glacier_.meltFromFirn, &glacier_.meltFromIce, &glacier_.massBalance,
                          &glacier_.oldMassBalance, &glacier_.glacierSolid, &glacier_.glacierLiquid,
                          &glacier_.glacierTotal, &glacier_.snowMeltOnGlacier, &glacier_.glacierSurfTemp,
                          &glacier_.glacierSnowTemp, &glacier_.glacierSnowEvaporation, &glacier_.firnTotal})
        if (glacier_.firnLayers || g == &glacier_.meltFromFirn || g == &glacier_.meltFromIce)
            grids.push_back(g->data);
    // Some grids may not be allocated. Dropping the null ones here spares the copy a test in every
    // cell.
    grids.erase(std::remove(grids.begin(), grids.end(), nullptr), grids.end());
    // Built without hruMastersOnly, because the cells that SnowStep passed over are the ones to be
    // filled.
    CellLoop loop(CellDomainOf(*this));
    CopyFromMasters(loop, *log, "snow model", hruGrid, hruMasters, *Setup().spinUpTable,
                    [&](int r, int c, int mr, int mc)
                    {
                        for (double** g : grids) g[r][c] = g[mr][mc];
                        // The firn stack has a level dimension and does not fit the list of plain
                        // grids, so it is copied level by level, level 0 included.
                        if (glacier_.firnLayers)
                            for (int k = 0; k <= glacier_.firnLevels; ++k)
                                glacier_.firnLayers[r][c][k] = glacier_.firnLayers[mr][mc][k];
                    });
}

// Closes the step once SnowStep has run. The slides come before statistics and grid output, so
// that both show the snow where it came to rest.
void schneemodellklasse::SnowStepFinish(const StepDate& date)
{
    teilmodellklasse::RunStep(date);
    if (!IsActive()) return;
    CopyHruStates();
    // Slides pass snow between neighbouring cells. With response units the cells carry their
    // master's snow, which such a transfer would break, so they are skipped.
    if (!hruMasters && HasSlides(method))
    {
        SnowSlideGrids g;
        g.nrows = Setup().nrows;
        g.ncols = Setup().ncols;
        g.nodata = Setup().nodata;
        g.activeColumns = Setup().activeColumns;
        g.zone = zoneGrid;
        g.total = total.data;
        g.liquid = liquid.data;
        g.solid = solid.data;
        g.inputMass = inputMass.data;
        g.mobileMass = mobileMass.data;
        g.deposition = deposition.data;
        g.maxDeposition = maxDeposition.data;
        g.orderRow = elevOrderRow.data;
        g.orderCol = elevOrderCol.data;
        for (int k = 1; k <= 4; ++k) g.slideFraction[k] = slideFraction[k];
        g.slope = slopeAngle;
        g.minSlideSlope = minSlideSlope;
        g.slideMassFrac = slideMassFrac;
        if (HasGlacierModel())
        {
            g.glacierFraction = glacier_.glacierGrid;
            g.glacierTotal = glacier_.glacierTotal.data;
            g.glacierLiquid = glacier_.glacierLiquid.data;
            g.glacierSolid = glacier_.glacierSolid.data;
        }
        SnowSlidePass(g);
        // Needed before the next step: SettleLayeredPack sets the cell's snow from the sums of the
        // levels, and slides missing from the levels would be undone there.
        if (layeredSnowActive) SlidesIntoLayeredPacks();
    }
    WriteStatistics();
    glacier_.CheckEvaluationDate(GlacierContextOf());
    UpdateGridOutput();
}
