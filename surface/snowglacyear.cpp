// Snow model: the yearly update of dynamic glaciers. On the last step of the
// mass-balance evaluation day the year's snow on the glaciers becomes their
// youngest firn layer, snow-rich cells become glacier cells, and every
// glacier's mass balance changes its volume, its area and its cells.
#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/errors.h"
#include "surface/snowmod.h"

glacierdyn::GlacierField schneemodellklasse::GlacierFieldView() const
{
    glacierdyn::GlacierField f;
    f.nrows = nrows;
    f.ncols = ncols;
    f.cellsize = cellsize;
    f.nodata = nodata;
    f.activeColumns = activeColumns;
    f.fraction = glacierGrid;
    f.code = glacierCodes;
    f.fractionOld = glacierizedOld.data;
    f.codeOld = glacierCodesOld.data;
    f.firnTotal = firnTotal.data;
    f.firn = firnLayers;
    f.firnLevels = firnLevels;
    f.massBalance = massBalance.data;
    f.oldMassBalance = oldMassBalance.data;
    f.subbasin = subbasins.grid;
    f.elevation = elevationGrid;
    return f;
}

void schneemodellklasse::BuildGlacierList()
{
    if (!glacier::IsDynamicGlacierMethod(glacierMethod) || !glacierGrid || !glacierCodes) return;
    glacierdyn::GlacierSettings s;
    s.VAscaling = VAscaling;
    s.VAexponent = VAexponent;
    s.numElevBands = numElevBands;
    s.extraWeightFactorBand0 = extraWeightFactorBand0;
    s.relSizeNewGlacier = relSizeNewGlacier;
    std::string message;
    const int code = glacierList.Build(GlacierFieldView(), s, message);
    if (code) ThrowFatal(*log, code, message);
}

// The last step of the evaluation day: the step's end hour, shifted by the
// data-time shift in hours, lies within one step length of midnight.
bool schneemodellklasse::IsGlacierEvaluationStep() const
{
    if (!glacier::IsDynamicGlacierMethod(glacierMethod) || !glacierGrid) return false;
    if (day != GMBEvalDay || month != GMBEvalMonth) return false;
    const double stepHours = stepsPerDay > 0.0 ? 24.0 / stepsPerDay : 1.0;
    const double shifted = hour + timeShiftHours;
    return shifted + stepHours > 24.001 && shifted <= 24.001;
}

void schneemodellklasse::CheckGlacierEvaluationDate()
{
    if (IsGlacierEvaluationStep()) GlacierYearEnd();
}

void schneemodellklasse::GlacierYearEnd()
{
    glacierdyn::YearEndParameters p;
    p.maxSnowPack = maxSnowPackToCreateGlacier;
    p.relSizeNewGlacier = relSizeNewGlacier;
    p.hasGlacierSnow = glacierTotal.data && glacierSolid.data && glacierLiquid.data;
    p.nodata = nodata;
    const glacierdyn::GlacierField field = GlacierFieldView();

    // 1. the year's snow into firn, new glacier cells
    for (int r = 1; r <= nrows; ++r)
    {
        const ColumnRange span = activeColumns ? activeColumns[r] : ColumnRange{1, ncols};
        for (int c = std::max(1, span.first); c <= std::min(ncols, span.last); ++c)
        {
            if (!zoneGrid || zoneGrid[r][c] == nodata || !firnLayers) continue;
            glacierdyn::YearEndCell cell;
            cell.fraction = glacierGrid[r][c];
            cell.fractionOld = glacierizedOld.data[r][c];
            cell.code = glacierCodes[r][c];
            cell.codeOld = glacierCodesOld.data[r][c];
            cell.snowTotal = total.data[r][c];
            cell.snowSolid = solid.data[r][c];
            cell.snowLiquid = liquid.data[r][c];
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
            if (res.movedSnow > 0.0 && layeredSnowActive)
            {
                LayeredSnowCell pack = LayeredPack(r, c);
                double t = 0.0;
                if (heatTransferActive && pack.temperature)
                    t = pack.temperature[(static_cast<int>(*pack.upperIndex) + snowLevels) / 2];
                UpdateLayeredSnowPack(pack, 1.0, -res.movedSnow, t);
            }
            glacierGrid[r][c] = cell.fraction;
            glacierizedOld.data[r][c] = cell.fractionOld;
            glacierCodes[r][c] = cell.code;
            glacierCodesOld.data[r][c] = cell.codeOld;
            total.data[r][c] = cell.snowTotal;
            solid.data[r][c] = cell.snowSolid;
            liquid.data[r][c] = cell.snowLiquid;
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
        field, [&](const std::string& m) { LogMessage(*log, "DEBUG: ", m); },
        [&](const std::string& m) { LogMessage(*log, "WARNING: ", m); });
    glacierList.RedistributeMassBalance(field, -1);
    LogMessage(*log, "DEBUG: glaciers changed, updating glaicerlist now...");

    // 3. glacier share of the subbasins (all sums rebuilt); a subbasin that
    // now holds glacier gives glacier runoff from here on, and one that lost
    // its glaciers keeps draining its storages
    for (SubbasinGlacier& s : SubbasinGlacierShare) s.glacierSum = s.otherSum = 0.0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            const int i = SubbasinIndexOf(r, c);
            if (i < 1) continue;
            SubbasinGlacier& s = SubbasinGlacierShare[static_cast<std::size_t>(i)];
            const double fraction = GlacierFraction(r, c);
            s.glacierSum += fraction;
            s.otherSum += 1.0 - fraction;
            if (glacierGrid[r][c] > 0.0) s.hasGlacier = true;
        }

    // 4. the new reference of the mass balance
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            if (subbasins.grid[r][c] != nodata && glacierGrid[r][c] > 0.0)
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
