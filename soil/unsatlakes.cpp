// Lakes in the soil model: the section "[lake_model]" and the lake cells'
// columns at the start.
#include "soil/unsatlakes.h"

#include <algorithm>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/lakesection.h"
#include "soil/unsatcfg.h"
#include "soil/unsatcontext.h"
#include "soil/unsathandles.h"
#include "soil/unsatinputs.h"
#include "soil/unsatregistry.h"
#include "tables/soiltab.h"

void SoilLakes::Read(const SoilModelContext& model, const std::string& section,
                     const UnsatModelSettings& settings, const SoilInputGrids& inputs,
                     const UnsatGridHandles& grids, const SoilCells& cells, int nl)
{
    if (!model.IsActive()) return;
    DiagnosticsLog& log = model.Log();
    const std::string& moduleName = model.ModuleName();
    const int lakeIndex = model.FindGrid(label::kLakeCodes);
    if (lakeIndex <= 0)
    {
        LogMessage(log, "INFO: no LAKE-grid was found in ", moduleName, "\n",
                   "Lake modelling is switched off for ", moduleName, ".");
        return;
    }
    const LakeModelSettings lake =
        model.ReadLakeSection(section, LakeValues::InitMethod, model.Setup().spinUpMode > 0);
    control_ = lake.flowControl;
    if (control_ == 0) return;
    if (settings.pond == 0)
        ThrowFatalWithoutPrefix(log, 215, "ERROR:\n\n=======================================\n",
                                "!!!! ERROR !!!! \n\n", "Error in initialization method for ", section, ".\n",
                                "pond_use must be set in ", moduleName, "\n", "for using the ", section,
                                "\n\n=======================================\n");
    method_ = lake.initMethod;
    if (method_ != 1 && method_ != 2)
        ThrowFatal(log, 215, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n ",
                   "Error in initialization method for ", section, ".\n",
                   "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
                   "In either case, theta_soil will be set to saturation,\n",
                   "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
                   "will be set to 0.", "\n\n=======================================\n");
    if (!inputs.maxPondingStorage && method_ == 2)
        ThrowFatal(log, 215, "lake initialization method 2 in ", section,
                   " lowers the elevation by the maximum ponding storage; set the pond parameter of ",
                   moduleName, " to 1");

    codes_ = model.Setup().gridStore[model.RequireGrid(label::kLakeCodes)].data;
    SetUpLakeCells(model, settings, inputs, grids, cells, nl);
}

void SoilLakes::SetUpLakeCells(const SoilModelContext& model, const UnsatModelSettings& settings,
                               const SoilInputGrids& inputs, const UnsatGridHandles& grids,
                               const SoilCells& cells, int nl)
{
    const CommonSetup& setup = model.Setup();
    double*** theta = grids.theta.levels;
    double** distance = grids.groundwaterDistance.data;
    double** level = grids.groundwaterLevel.data;
    double** ponding = grids.ponding.data;
    double** drainLevel = grids.drainageLevel.data;
    double** irrigation = grids.irrigation.data;
    double** elevation = model.ElevationGrid();
    const int readFlag = settings.readFlag;
    const double minimumPond = method_ == 1 ? 1.0 : 0.3;
    // A lake cell is set up when the run starts without stored states, or
    // when the stored ponding shows a lake on it; never with a negative flag.
    auto lakeOnCell = [&](int r, int c)
    {
        if (readFlag == 0) return true;
        if (readFlag < 0) return false;
        return ponding && ponding[r][c] > minimumPond;
    };
    // A warm start that read the water contents and the groundwater table a
    // run wrote (read flags 1 and 3) keeps them under its lakes as well: the
    // columns below a lake standing far above its cells are not quite the
    // saturated ones set here, and the run goes on from what it wrote.
    const bool stateRead = readFlag == 1 || readFlag == 3;
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = RowColumns(setup.activeColumns, r, setup.ncols).first,
                 cLast = RowColumns(setup.activeColumns, r, setup.ncols).last;
             c <= cLast; ++c)
        {
            if (!cells.IsActive(r, c) || !(codes_[r][c] >= 0)) continue;
            if (lakeOnCell(r, c))
            {
                // the lake is flat, drains nowhere and is not irrigated: the
                // slope is an input grid and the drain layer comes from the
                // set-up, no stored state holds them, so a warm start sets them
                // as the run that wrote its states did
                if (method_ == 2)
                {
                    if (drainLevel) drainLevel[r][c] = -1;
                    inputs.slopeAngle[r][c] = 0.0;
                    if (irrigation) irrigation[r][c] = 0.0;
                }
                if (!stateRead)
                {
                    distance[r][c] = 0.0;
                    level[r][c] = 1.0;
                    const soil_entry& soil = cells.SoilOf(r, c);
                    for (int l = 1; l <= nl - 1; ++l)
                        theta[r][c][l] = soil.theta_sat[static_cast<std::size_t>(l)];
                }
            }
            if (method_ == 2) elevation[r][c] -= inputs.maxPondingStorage[r][c] / 1000.0;
        }
    if (method_ == 2) model.SyncGridAfterWrite(2, elevation);
}

bool SoilLakes::HeldByReservoir(int r, int c) const
{
    return IsLakeCell(r, c) && control_ != 0 &&
           std::find(reservoirLakes_.begin(), reservoirLakes_.end(), static_cast<int>(codes_[r][c])) !=
               reservoirLakes_.end();
}
