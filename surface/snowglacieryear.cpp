// Glacier component of the snow model: the yearly update of dynamic glaciers. On the last step of the
// mass-balance evaluation day the year's snow on the glaciers becomes their
// youngest firn layer, snow-rich cells become glacier cells, and every
// glacier's mass balance changes its volume, its area and its cells.
#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/errors.h"
#include "kernel/nodata.h"
#include "surface/snowglacier.h"

glacierdyn::GlacierField GlacierPermafrost::FieldView(const GlacierContext& context) const
{
    const teilmodellklasse& m = context.module;
    glacierdyn::GlacierField f;
    f.nrows = m.Setup().nrows;
    f.ncols = m.Setup().ncols;
    f.cellsize = m.Setup().cellsize;
    f.nodata = m.Setup().nodata;
    f.activeColumns = m.Setup().activeColumns;
    f.fraction = glacierGrid;
    f.code = glacierCodes;
    f.fractionOld = glacierizedOld.data;
    f.codeOld = glacierCodesOld.data;
    f.firnTotal = firnTotal.data;
    f.firn = firnLayers;
    f.firnLevels = firnLevels;
    f.massBalance = massBalance.data;
    f.oldMassBalance = oldMassBalance.data;
    f.subbasin = context.subbasins.grid;
    f.elevation = m.elevationGrid;
    return f;
}

void GlacierPermafrost::BuildList(const GlacierContext& context)
{
    const teilmodellklasse& m = context.module;
    if (!glacier::IsDynamicGlacierMethod(glacierMethod) || !glacierGrid || !glacierCodes) return;
    glacierdyn::GlacierSettings s;
    s.VAscaling = VAscaling;
    s.VAexponent = VAexponent;
    s.numElevBands = numElevBands;
    s.extraWeightFactorBand0 = extraWeightFactorBand0;
    s.relSizeNewGlacier = relSizeNewGlacier;
    std::string message;
    const int code = glacierList.Build(FieldView(context), s, message);
    if (code) ThrowFatal(*m.log, code, message);
}

// The last step of the evaluation day: the step's end hour, shifted by the
// data-time shift in hours, lies within one step length of midnight.
bool GlacierPermafrost::IsEvaluationStep(const teilmodellklasse& m) const
{
    if (!glacier::IsDynamicGlacierMethod(glacierMethod) || !glacierGrid) return false;
    if (m.Date().day != GMBEvalDay || m.Date().month != GMBEvalMonth) return false;
    const double stepHours = m.stepsPerDay > 0.0 ? 24.0 / m.stepsPerDay : 1.0;
    const double shifted = m.Date().hour + m.TimeShiftHours();
    return shifted + stepHours > 24.001 && shifted <= 24.001;
}

void GlacierPermafrost::CheckEvaluationDate(const GlacierContext& context)
{
    if (IsEvaluationStep(context.module)) YearEnd(context);
}

void GlacierPermafrost::YearEnd(const GlacierContext& context)
{
    const teilmodellklasse& m = context.module;
    const snowgrids::SnowPackGrids& pack = context.pack;
    glacierdyn::YearEndParameters p;
    p.maxSnowPack = maxSnowPackToCreateGlacier;
    p.relSizeNewGlacier = relSizeNewGlacier;
    p.hasGlacierSnow = glacierTotal.data && glacierSolid.data && glacierLiquid.data;
    p.nodata = m.Setup().nodata;
    const glacierdyn::GlacierField field = FieldView(context);

    // 1. the year's snow into firn, new glacier cells
    for (int r = 1; r <= m.Setup().nrows; ++r)
    {
        const ColumnRange span =
            m.Setup().activeColumns ? m.Setup().activeColumns[r] : ColumnRange{1, m.Setup().ncols};
        for (int c = std::max(1, span.first); c <= std::min(m.Setup().ncols, span.last); ++c)
        {
            if (!m.zoneGrid || IsMissing(m.zoneGrid[r][c], m.Setup().nodata) || !firnLayers) continue;
            glacierdyn::YearEndCell cell;
            cell.fraction = glacierGrid[r][c];
            cell.fractionOld = glacierizedOld.data[r][c];
            cell.code = glacierCodes[r][c];
            cell.codeOld = glacierCodesOld.data[r][c];
            cell.snowTotal = pack.total[r][c];
            cell.snowSolid = pack.solid[r][c];
            cell.snowLiquid = pack.liquid[r][c];
            if (p.hasGlacierSnow)
            {
                cell.glacierTotal = glacierTotal.data[r][c];
                cell.glacierSolid = glacierSolid.data[r][c];
                cell.glacierLiquid = glacierLiquid.data[r][c];
            }
            cell.massBalance = massBalance.data[r][c];
            cell.oldMassBalance = oldMassBalance.data[r][c];
            if (!(cell.fraction > 0.0) && !(cell.snowTotal > p.maxSnowPack)) continue;
            // a new glacier cell whose code names no glacier joins a neighbour or starts one
            if (!(cell.fraction > 0.0) && cell.code >= 0.0 &&
                glacierList.Find(static_cast<int>(std::lround(cell.code))) < 0)
                cell.code = -1.0;
            double* firn = firnLayers[r][c];
            const glacierdyn::YearEndResult res = glacierdyn::YearEndSnowToFirn(p, cell, firn, firnLevels);
            if (res.movedSnow > 0.0) context.services.TakeFromLayeredPack(r, c, res.movedSnow);
            glacierGrid[r][c] = cell.fraction;
            glacierizedOld.data[r][c] = cell.fractionOld;
            glacierCodes[r][c] = cell.code;
            glacierCodesOld.data[r][c] = cell.codeOld;
            pack.total[r][c] = cell.snowTotal;
            pack.solid[r][c] = cell.snowSolid;
            pack.liquid[r][c] = cell.snowLiquid;
            if (p.hasGlacierSnow)
            {
                glacierTotal.data[r][c] = cell.glacierTotal;
                glacierSolid.data[r][c] = cell.glacierSolid;
                glacierLiquid.data[r][c] = cell.glacierLiquid;
            }
            massBalance.data[r][c] = cell.massBalance;
            oldMassBalance.data[r][c] = cell.oldMassBalance;
            firnTotal.data[r][c] = firn[0];
        }
    }

    // 2. mass balance to volume to area, the area change on the cells
    glacierList.AreaUpdate(
        field, [&](const std::string& text) { LogMessage(*m.log, "DEBUG: ", text); },
        [&](const std::string& text) { LogMessage(*m.log, "WARNING: ", text); });
    glacierList.RedistributeMassBalance(field, -1);
    LogMessage(*m.log, "DEBUG: glaciers changed, updating glaicerlist now...");

    // 3. glacier share of the subbasins (all sums rebuilt); a subbasin that
    // now holds glacier gives glacier runoff from here on, and one that lost
    // its glaciers keeps draining its storages
    SumSubbasinShares(context, false);

    // 4. the new reference of the mass balance
    for (int r = 1; r <= m.Setup().nrows; ++r)
        for (int c = 1; c <= m.Setup().ncols; ++c)
        {
            if (!IsMissing(context.subbasins.grid[r][c], m.Setup().nodata) && glacierGrid[r][c] > 0.0)
            {
                oldMassBalance.data[r][c] = massBalance.data[r][c];
            }
            else
            {
                massBalance.data[r][c] = 0.0;
                oldMassBalance.data[r][c] = 0.0;
            }
        }
}
