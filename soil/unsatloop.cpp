// The soil model's column loop: its state for the run and the stages of one loop.
#include "soil/unsatloop.h"

#include <algorithm>
#include <cstdio>

#include "kernel/errors.h"
#include "soil/unsatzon.h"

void ColumnLoopStep::Bind(const UnsatGridHandles& own, double** permafrostThawDepth, bool layeredPack,
                          bool heatOn)
{
    theta = own.theta.levels;
    heads = own.hydraulicHeads.levels;
    geo = own.geodeticHeads.levels;
    qDown = own.qDown.levels;
    gwLevel = own.groundwaterLevel.data;
    gwDistance = own.groundwaterDistance.data;
    pond = own.ponding.data;
    directflow = own.directflow.data;
    interflow = own.interflow.data;
    drainageFlow = own.drainageFlow.data;
    riverIn = own.riverInfiltration.data;
    riverEx = own.riverExfiltration.data;
    recharge = own.recharge.data;
    percolation = own.percolation.data;
    uprise = own.uprise.data;
    macropore = own.macropore.data;
    infex = own.infiltrationExcess.data;
    totalInfiltration = own.totalInfiltration.data;
    sb1 = own.soilWaterTop.data;
    sb2 = own.soilWaterRootZone.data;
    rootGrid = own.rootDepth.data;
    meanSuction = own.meanThetaRootZone.data;
    substeps = own.subSteps.data;
    drainageLevel = own.drainageLevel.data;
    thawDepth = permafrostThawDepth;
    baseflow = own.baseflow.data;
    layered = layeredPack;
    for (int i = 0; i < kSnowFileCount; ++i)
        if (i != kSnowFileUpperIndex) snowStack[i] = own.snow[i].levels;
    upperIndexSnow = own.snow[kSnowFileUpperIndex].data;
    temper = heatOn ? own.temperature.levels : nullptr;
    thawDepthHeat = heatOn ? own.thawDepth.data : nullptr;
    frozenInGroundwater = heatOn ? own.frozenInGroundwater.data : nullptr;
    tanBeta = own.tangensBeta.data;
}

void ColumnLoopStep::LoadState(int r, int c, std::vector<double>& transpiration, ColumnCellState& st) const
{
    st.theta = theta[r][c];
    st.head = heads[r][c];
    st.elevation = geo[r][c];
    st.flux = qDown[r][c];
    st.groundwaterLevel = gwLevel ? gwLevel[r][c] : 0.0;
    st.pondingStorage = pond ? pond[r][c] : 0.0;
    std::fill(transpiration.begin(), transpiration.end(), 0.0);
    st.realTranspiration = transpiration.data();
}

void ColumnLoopStep::StoreOutputs(int r, int c, const ColumnCellOutput& out, bool heat,
                                  bool groundwaterModel) const
{
    auto put = [&](double** grid, double v)
    {
        if (grid) grid[r][c] = v;
    };
    put(directflow, out.directflow);
    put(interflow, out.interflow);
    put(drainageFlow, out.drainage);
    put(riverIn, out.riverInfiltration);
    put(riverEx, out.riverExfiltration);
    put(recharge, out.groundwaterRecharge);
    put(percolation, out.percolation);
    put(uprise, out.capillaryRise);
    put(macropore, out.macroporeInfiltration);
    put(infex, out.infiltrationExcess);
    put(totalInfiltration, out.totalInfiltration);
    put(sb1, out.rootZoneTheta);
    put(sb2, out.profileWater);
    put(rootGrid, out.rootDepthMm);
    put(meanSuction, out.rootZoneSuction);
    put(substeps, out.subSteps);
    if (heat && out.computed)
    {
        put(thawDepthHeat, out.thawDepth);
        if (groundwaterModel) put(frozenInGroundwater, out.frozenInGroundwater);
    }
}

void ColumnLoopState::Prepare(int snowLevels, int soilLayers, int landuseLayers,
                              const ColumnSettings& settings, const DumpOptions& dumpOptions,
                              int processNumber, DiagnosticsLog* log)
{
    if (!pool_) pool_ = std::make_unique<SoilColumnPool>(snowLevels, soilLayers);
    settings_ = settings;
    dump_.dumpMode = dumpOptions.dumpMode;
    dump_.closeAfterDump = dumpOptions.closeAfterDump;
    dump_.repairAfterDump = dumpOptions.repairAfterDump;
    dump_.maxDumpFiles = dumpOptions.maxDumpFiles;
    dump_.processNumber = processNumber;
    dump_.log = log;
    settings_.dump = dumpOptions.dumpMode ? &dump_ : nullptr;
    pool_->Reserve();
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

void ColumnLoopState::SetStepDate(int hour, int day, int month, int year)
{
    dump_.stepYear = year;
    settings_.stepHour = hour;
    settings_.stepDay = day;
    settings_.stepMonth = month;
}

void ColumnLoopState::BeginSubStep(ColumnLoopStep& g, int nrows, int ncols)
{
    // the step's amounts of the pack are taken at the first driver sub-step
    g.count = std::max(1, settings_.driverSubSteps);
    g.firstSubStep = driverSubStep_ % g.count == 0;
    ++driverSubStep_;
    if (g.layered)
        layeredInput_.resize(2 * static_cast<std::size_t>(nrows + 1) * static_cast<std::size_t>(ncols + 1),
                             0.0);
}

bool ColumnLoopState::LastSubStep() const
{
    return driverSubStep_ % std::max(1, settings_.driverSubSteps) == 0;
}

void ColumnLoopState::LogHalvedSubSteps(long halved, long unconverged, const int stepDate[4],
                                        DiagnosticsLog& log) const
{
    if (halved == 0) return;
    // one line per step in the iteration log, next to the lines of long iterations
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(settings_.iterationLogPath.c_str(), "a"),
                                                      &std::fclose);
    if (!f) ThrowFatal(log, 5, "error opening log-file ", settings_.iterationLogPath);
    std::fprintf(f.get(),
                 "%2d.%2d., %2d h : %ld soil sub-steps without convergence repeated in halves, "
                 "%ld pieces unconverged at the finest halving \n",
                 stepDate[1], stepDate[2], stepDate[0], halved, unconverged);
}
