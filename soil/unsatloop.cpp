// The soil model's column loop: its state for the run and the stages of one loop.
#include "soil/unsatloop.h"

#include <algorithm>
#include <cstdio>

#include "kernel/errors.h"
#include "kernel/teilmod.h"
#include "soil/unsathandles.h"

// Stores only the address of the handles, so `own` has to outlive the loop. LoadState and
// StoreOutputs dereference `grids` without a test, which makes this call their precondition.
void ColumnLoopStep::Bind(const UnsatGridHandles& own, double** thawDepthOfPermafrost, bool layeredPack,
                          bool heatOn)
{
    grids = &own;
    permafrostThawDepth = thawDepthOfPermafrost;
    layered = layeredPack;
    heat = heatOn;
}

// With heat off the result is null without `grids` being read, so callers test the returned stack
// for null.
double*** ColumnLoopStep::Temperature() const { return heat ? grids->temperature.levels : nullptr; }

// Water content, heads and flux are handed over as pointers into the grids, so what the column
// writes there changes the stored state at once. Groundwater level and ponding are copied as
// values, 0.0 where the grid is not bound, and StoreOutputs does not write them back.
void ColumnLoopStep::LoadState(int r, int c, std::vector<double>& transpiration, ColumnCellState& st) const
{
    const UnsatGridHandles& own = *grids;
    st.theta = own.theta.levels[r][c];
    st.head = own.hydraulicHeads.levels[r][c];
    st.elevation = own.geodeticHeads.levels[r][c];
    st.flux = own.qDown.levels[r][c];
    st.groundwaterLevel = own.groundwaterLevel.data ? own.groundwaterLevel.data[r][c] : 0.0;
    st.pondingStorage = own.ponding.data ? own.ponding.data[r][c] : 0.0;
    // The thread's vector is reused from cell to cell, so it is cleared here; otherwise the
    // previous cell's transpiration would carry over. `st` keeps a raw pointer to it, so the
    // vector must not be resized while the cell is computed.
    std::fill(transpiration.begin(), transpiration.end(), 0.0);
    st.realTranspiration = transpiration.data();
}

void ColumnLoopStep::StoreOutputs(int r, int c, const ColumnCellOutput& out, bool heatComputed,
                                  bool groundwaterModel) const
{
    // Outputs whose grid is not bound are skipped, so the calls below need no tests of their own.
    auto put = [&](const BoundGrid& grid, double v)
    {
        if (grid.data) grid.data[r][c] = v;
    };
    const UnsatGridHandles& own = *grids;
    put(own.directflow, out.directflow);
    put(own.interflow, out.interflow);
    put(own.drainageFlow, out.drainage);
    put(own.riverInfiltration, out.riverInfiltration);
    put(own.riverExfiltration, out.riverExfiltration);
    put(own.recharge, out.groundwaterRecharge);
    put(own.percolation, out.percolation);
    put(own.uprise, out.capillaryRise);
    put(own.macropore, out.macroporeInfiltration);
    put(own.infiltrationExcess, out.infiltrationExcess);
    put(own.totalInfiltration, out.totalInfiltration);
    put(own.rootZoneTheta, out.rootZoneTheta);
    put(own.profileWater, out.profileWater);
    put(own.rootDepthMm, out.rootDepthMm);
    put(own.rootZoneSuction, out.rootZoneSuction);
    put(own.subSteps, out.subSteps);
    // If one of the three conditions fails, the heat grids keep the values of an earlier
    // computation instead of being overwritten.
    if (heat && heatComputed && out.computed)
    {
        put(own.thawDepth, out.thawDepth);
        if (groundwaterModel) put(own.frozenInGroundwater, out.frozenInGroundwater);
    }
}

ColumnSettings ColumnSettingsFrom(const UnsatModelSettings& model, const SoilTuning& tuning,
                                  const PermafrostSettings& permafrost,
                                  const LayeredSnowSettings& layeredSnow, int lakeControl,
                                  const ColumnRunFacts& run)
{
    ColumnSettings s;
    s.method = model.method;
    // A value of zero or less leaves the default of ColumnSettings in place.
    if (model.minDynamicTimeStep > 0.0) s.minDynamicStep = model.minDynamicTimeStep;
    s.intervalMinutes = run.intervalMinutes;
    s.driverSubSteps = run.driverSubSteps > 0 ? run.driverSubSteps : 1;
    s.maxError = tuning.maxError;
    // a real in the section; at least one iteration
    s.maxIterations = static_cast<int>(std::min(1e9, std::max(1.0, tuning.maxIterations)));
    s.clayKsat = model.claySaturatedConductivity;
    s.groundwaterModel = run.groundwaterModel;
    s.surfaceWaterInteraction = model.surfaceWaterInteraction;
    s.cellSize = run.cellSize;
    // The presence of the thaw-depth grid is the switch; the reduced conductivity below is copied
    // either way.
    s.permafrostGrid = permafrost.thawDepth != nullptr;
    s.permafrostKsat = permafrost.reducedKsat;
    // ice on soil layers and snow levels, and the sideways drainage of the snow levels
    s.frozenEffectivenessSoil = layeredSnow.seEffectivenessSoil;
    s.frozenEffectivenessSnow = layeredSnow.seEffectiveness;
    s.snowDrainageDensity = layeredSnow.drainageDensity;
    s.lakeMode = lakeControl;
    // The process number keeps parallel processes from writing into one file: process 3 logs to
    // "modell_3.log".
    s.iterationLogPath = "modell_" + std::to_string(run.processNumber) + ".log";
    return s;
}

void ColumnLoopState::Prepare(int snowLevels, int soilLayers, int landuseLayers,
                              const ColumnSettings& settings, const DumpOptions& dumpOptions,
                              int processNumber, DiagnosticsLog* log)
{
    // Built on the first call only. A later call replaces the settings but keeps these columns, so
    // the level counts must not change between calls.
    if (!pool_) pool_ = std::make_unique<SoilColumnPool>(snowLevels, soilLayers);
    settings_ = settings;
    dump_.dumpMode = dumpOptions.dumpMode;
    dump_.closeAfterDump = dumpOptions.closeAfterDump;
    dump_.repairAfterDump = dumpOptions.repairAfterDump;
    dump_.maxDumpFiles = dumpOptions.maxDumpFiles;
    dump_.processNumber = processNumber;
    dump_.log = log;
    // Has to follow the assignment of `settings_`, which would overwrite the pointer. It points
    // into this object, so the object must stay where it is while the settings are in use.
    settings_.dump = dumpOptions.dumpMode ? &dump_ : nullptr;
    pool_->Reserve();
    // One entry more than there are layers, because index 0 is used too: 3 land-use layers give 4
    // entries, and 8 in the dump array, which holds two values per entry.
    const std::size_t layers = static_cast<std::size_t>(landuseLayers) + 1;
    const std::size_t levels = static_cast<std::size_t>(snowLevels) + 2;
    scratch_.Reserve(
        [layers, levels]
        {
            ColumnLoopScratch scratch;
            scratch.vegetation.resize(layers);
            scratch.transpiration.resize(layers);
            scratch.dump.assign(2 * layers, 0.0);
            scratch.snow.assign(levels, 0.0);
            return scratch;
        });
}

// Writes into `settings_`, so a Prepare called afterwards would replace the date.
void ColumnLoopState::SetStepDate(const StepDate& date) { settings_.stepDate = date; }

void ColumnLoopState::BeginSubStep(ColumnLoopStep& g, int nrows, int ncols)
{
    // the step's amounts of the pack are taken at the first driver sub-step
    g.count = std::max(1, settings_.driverSubSteps);
    // Tested before the counter moves on. With 3 sub-steps the counter reads 0, 1, 2 here, so the
    // first call alone is marked; after the third it stands at 3 and LastSubStep answers true.
    g.firstSubStep = driverSubStep_ % g.count == 0;
    ++driverSubStep_;
    // Resizing to an unchanged size keeps the contents, so amounts taken at the first sub-step
    // survive to the later ones. Rows and columns count from 1, hence the extra row and column: 10
    // by 20 cells need 2 * 11 * 21 = 462 values.
    if (g.layered)
        layeredInput_.resize(2 * static_cast<std::size_t>(nrows + 1) * static_cast<std::size_t>(ncols + 1),
                             0.0);
}

// Ask after BeginSubStep: right after BeginStep the counter is 0, which also passes the test.
bool ColumnLoopState::LastSubStep() const
{
    return driverSubStep_ % std::max(1, settings_.driverSubSteps) == 0;
}

void ColumnLoopState::LogHalvedSubSteps(long halved, long unconverged, const StepDate& stepDate,
                                        DiagnosticsLog& log) const
{
    // The count of halved sub-steps alone decides; without one the file is not even opened.
    if (halved == 0) return;
    // one line per step in the iteration log, next to the lines of long iterations
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(settings_.iterationLogPath.c_str(), "a"),
                                                      &std::fclose);
    if (!f) ThrowFatal(log, 5, "error opening log-file ", settings_.iterationLogPath);
    std::fprintf(f.get(),
                 "%2d.%2d., %2d h : %ld soil sub-steps without convergence repeated in halves, "
                 "%ld pieces unconverged at the finest halving \n",
                 stepDate.day, stepDate.month, stepDate.hour, halved, unconverged);
}
