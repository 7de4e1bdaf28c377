/*
 * Builds the groundwater module, computes the transmissivities of its layers and reports solves
 * that missed their error bound. The constructor runs the set-up steps in a fixed order, each
 * relying on what the earlier ones left in state_, and undoes the grids if one fails. For the
 * transmissivities, the pointers of each layer are gathered into plain structures before the
 * threads start; the threads then share these and divide the rows among themselves. Unconverged
 * solves are only noted during the run, and one warning sums them up at its end.
 */
#include "lateral/gwflow.h"

#include <algorithm>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/finitecheck.h"
#include "kernel/stringformat.h"
#include "lateral/gwtransmissivity.h"

gwflowclass::gwflowclass(int* errorOut, const CommonSetup& setup, const std::string& section,
                         int subStepCount)
    : teilmodellklasse(setup, section, errorOut, subStepCount, true)
{
    ConstructGuarded(errorOut,
                     [&]
                     {
                         if (flowControl == 0) return;
                         // A spin-up run switches the module off through flowControl, so it takes
                         // the same early returns as a module configured with 0.
                         if (Setup().spinUpMode != 0)
                         {
                             flowControl = 0;
                             CloseControlFile();
                             return;
                         }
                         LogMessage(*log, "file gwflow, compiled at ", __DATE__, ", ", __TIME__);
                         // C++ does not run the destructor of an object whose constructor throws,
                         // so the grids made so far must be released here. The rethrow lets
                         // ConstructGuarded still see the original error.
                         try
                         {
                             ReadFlowSection();
                             ReadTuningSection();
                             LookUpGrids();
                             RegisterLayerGrids();
                             WarnAcrossRowStability();
                             state_.boundaryTable.Open(
                                 *this, state_.boundaryFile.name, state_.boundaryFile.code, 99,
                                 "water entering the aquifer through fixed heads and fixed fluxes [mm] ",
                                 moduleName, Setup().statisticsRecords, Setup().statisticsRecordCount);
                             SetUpControlPoint();
                             ReadLakeModel("[lake_model]");
                         }
                         catch (...)
                         {
                             // a failed set-up leaves no entry behind in the store
                             ReleaseLayerGrids();
                             throw;
                         }
                     });
}

gwflowclass::~gwflowclass() { ReleaseLayerGrids(); }

void gwflowclass::SetSoilExchange(bool on)
{
    if (IsActive()) state_.soilExchange = on;
}

// Copies pointers, not grids: the pass writes its results through tx and ty straight into the
// module's own grids. The result is therefore valid only until ReleaseLayerGrids frees them.
gwtransm::LayerGrids gwflowclass::TransmissivityGridsOf(int k) const
{
    const gw::GwflowState& s = state_;
    const gw::LayerGrids& layer = s.grids[static_cast<std::size_t>(k)];
    gwtransm::LayerGrids g;
    g.topLayer = k == 1;
    g.head = layer.head;
    g.top = layer.upperLimit;
    g.thickness = layer.thickness;
    g.kx = layer.kx;
    g.ky = layer.ky;
    // Only the top layer gets the frost grids; the deeper layers keep the defaults of the
    // structure.
    if (k == 1)
    {
        g.frozen = s.frozen;
        g.thaw = s.thaw;
    }
    g.frozenScaling = s.frozenDepthScaling;
    g.glacier = s.glacier;
    g.zone = zoneGrid;
    g.tx = layer.tx;
    g.ty = layer.ty;
    g.nrows = Setup().nrows;
    g.ncols = Setup().ncols;
    g.nodata = Setup().nodata;
    g.zoneBorders = flowControl == 3;
    return g;
}

void gwflowclass::ComputeTransmissivities()
{
    if (!IsActive()) return;
    CellLoop loop(CellDomainOf(*this));
    // Made once before the team starts, so that all threads read the same structures.
    const std::vector<gwtransm::LayerGrids> layers = TransmissivityGrids();
    RunInTeam(loop, [&] { TransmissivityPass(loop, layers); });
}

std::vector<gwtransm::LayerGrids> gwflowclass::TransmissivityGrids() const
{
    std::vector<gwtransm::LayerGrids> layers(static_cast<std::size_t>(state_.layers) + 1);
    for (int k = 1; k <= state_.layers; ++k) layers[static_cast<std::size_t>(k)] = TransmissivityGridsOf(k);
    return layers;
}

void gwflowclass::TransmissivityPass(CellLoop& loop, const std::vector<gwtransm::LayerGrids>& layers)
{
    // the layers do not read each other's grids: one pass over the rows
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            for (int k = 1; k <= state_.layers; ++k)
            {
                gwtransm::ComputeLayerRow(layers[static_cast<std::size_t>(k)], loop.Domain(), r, span);
                const gw::LayerGrids& g = state_.grids[static_cast<std::size_t>(k)];
                for (int c = span.first; c <= span.last; ++c)
                {
                    if (!loop.Domain().IsComputed(r, c)) continue;
                    // A bad value is only noted here, in the slot of its row, and ThrowIfNotFinite
                    // reports it after the sub-step. Cells that are not computed are skipped, as
                    // they hold no result to judge.
                    CheckFinite(g.tx[r][c], kTransmissivityStage, k, r, c,
                                "the transmissivity to the east neighbour");
                    CheckFinite(g.ty[r][c], kTransmissivityStage, k, r, c,
                                "the transmissivity to the south neighbour");
                }
            }
        });
}

void gwflowclass::NoteUnconverged(int k, double error)
{
    gw::GwflowState& s = state_;
    // The date and sub-step are replaced only when Note returns true, so they stay with the solve
    // whose error it kept; other solves leave them as they are.
    if (!s.unconverged.Note(k, error, s.maxError)) return;
    s.unconvergedDate = Date();
    s.unconvergedSubStep = s.subStepsOfStep;
}

void gwflowclass::WarnUnconverged()
{
    gw::GwflowState& s = state_;
    const gwsolve::UnconvergedSolve& u = s.unconverged;
    if (u.count == 0 || s.unconvergedWarned) return;
    // Set before the message is written, because both Release and the driver may call this; the
    // second call then returns at the test above.
    s.unconvergedWarned = true;
    LogMessage(
        *log, "WARNING: in modul groundwater_flow: ", u.count, " of the run's ", s.layerSolutions,
        " layer solves by over-relaxation (method 1) stopped at their most sweeps (maxiter ", s.maxIterations,
        ") without meeting their bound (maxerror_allowed ", s.maxError, " m); the largest last head change, ",
        FormatText("%.6g", u.error), " m, ", FormatText("%.3g", u.ratio),
        " times the bound, was left in layer ", u.layer, " in the step of ", StepText(s.unconvergedDate),
        ", sub-step ", s.unconvergedSubStep, " of ", std::max(1, subSteps),
        ". What a solve leaves unsolved is a share of the layer's flow, which shows as water gained or "
        "lost in the layer's balance and the catchment's, and its heads lie off the aquifer's. In "
        "[groundwater_flow] ",
        gwsolve::UnconvergedCureText(s.maxIterations, s.sorParameter, s.adaptiveRelaxation == 1),
        " (reported once, at the end of the run)");
}
