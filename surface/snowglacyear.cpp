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
    f.fraction = glacier_.glacierGrid;
    f.code = glacier_.glacierCodes;
    f.fractionOld = glacier_.glacierizedOld.data;
    f.codeOld = glacier_.glacierCodesOld.data;
    f.firnTotal = glacier_.firnTotal.data;
    f.firn = glacier_.firnLayers;
    f.firnLevels = glacier_.firnLevels;
    f.massBalance = glacier_.massBalance.data;
    f.oldMassBalance = glacier_.oldMassBalance.data;
    f.subbasin = subbasins.grid;
    f.elevation = elevationGrid;
    return f;
}

void schneemodellklasse::BuildGlacierList()
{
    if (!glacier::IsDynamicGlacierMethod(glacier_.glacierMethod) || !glacier_.glacierGrid ||
        !glacier_.glacierCodes)
        return;
    glacierdyn::GlacierSettings s;
    s.VAscaling = glacier_.VAscaling;
    s.VAexponent = glacier_.VAexponent;
    s.numElevBands = glacier_.numElevBands;
    s.extraWeightFactorBand0 = glacier_.extraWeightFactorBand0;
    s.relSizeNewGlacier = glacier_.relSizeNewGlacier;
    std::string message;
    const int code = glacier_.glacierList.Build(GlacierFieldView(), s, message);
    if (code) ThrowFatal(*log, code, message);
}

// The last step of the evaluation day: the step's end hour, shifted by the
// data-time shift in hours, lies within one step length of midnight.
bool schneemodellklasse::IsGlacierEvaluationStep() const
{
    if (!glacier::IsDynamicGlacierMethod(glacier_.glacierMethod) || !glacier_.glacierGrid) return false;
    if (day != glacier_.GMBEvalDay || month != glacier_.GMBEvalMonth) return false;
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
    p.maxSnowPack = glacier_.maxSnowPackToCreateGlacier;
    p.relSizeNewGlacier = glacier_.relSizeNewGlacier;
    p.hasGlacierSnow =
        glacier_.glacierTotal.data && glacier_.glacierSolid.data && glacier_.glacierLiquid.data;
    p.nodata = nodata;
    const glacierdyn::GlacierField field = GlacierFieldView();

    // 1. the year's snow into firn, new glacier cells
    for (int r = 1; r <= nrows; ++r)
    {
        const ColumnRange span = activeColumns ? activeColumns[r] : ColumnRange{1, ncols};
        for (int c = std::max(1, span.first); c <= std::min(ncols, span.last); ++c)
        {
            if (!zoneGrid || zoneGrid[r][c] == nodata || !glacier_.firnLayers) continue;
            glacierdyn::YearEndCell cell;
            cell.fraction = glacier_.glacierGrid[r][c];
            cell.fractionOld = glacier_.glacierizedOld.data[r][c];
            cell.code = glacier_.glacierCodes[r][c];
            cell.codeOld = glacier_.glacierCodesOld.data[r][c];
            cell.snowTotal = total.data[r][c];
            cell.snowSolid = solid.data[r][c];
            cell.snowLiquid = liquid.data[r][c];
            if (p.hasGlacierSnow)
            {
                cell.glacierTotal = glacier_.glacierTotal.data[r][c];
                cell.glacierSolid = glacier_.glacierSolid.data[r][c];
                cell.glacierLiquid = glacier_.glacierLiquid.data[r][c];
            }
            cell.massBalance = glacier_.massBalance.data[r][c];
            cell.oldMassBalance = glacier_.oldMassBalance.data[r][c];
            if (!(cell.fraction > 0.0) && !(cell.snowTotal > p.maxSnowPack)) continue;
            // a new glacier cell whose code names no glacier joins a neighbour or starts one
            if (!(cell.fraction > 0.0) && cell.code >= 0.0 &&
                glacier_.glacierList.Find(static_cast<int>(std::lround(cell.code))) < 0)
                cell.code = -1.0;
            double* firn = glacier_.firnLayers[r][c];
            const glacierdyn::YearEndResult res =
                glacierdyn::YearEndSnowToFirn(p, cell, firn, glacier_.firnLevels);
            if (res.movedSnow > 0.0 && layeredSnowActive)
            {
                LayeredSnowCell pack = LayeredPack(r, c);
                double t = 0.0;
                if (heatTransferActive && pack.temperature)
                    t = pack.temperature[(static_cast<int>(*pack.upperIndex) + snowLevels) / 2];
                UpdateLayeredSnowPack(pack, 1.0, -res.movedSnow, t);
            }
            glacier_.glacierGrid[r][c] = cell.fraction;
            glacier_.glacierizedOld.data[r][c] = cell.fractionOld;
            glacier_.glacierCodes[r][c] = cell.code;
            glacier_.glacierCodesOld.data[r][c] = cell.codeOld;
            total.data[r][c] = cell.snowTotal;
            solid.data[r][c] = cell.snowSolid;
            liquid.data[r][c] = cell.snowLiquid;
            if (p.hasGlacierSnow)
            {
                glacier_.glacierTotal.data[r][c] = cell.glacierTotal;
                glacier_.glacierSolid.data[r][c] = cell.glacierSolid;
                glacier_.glacierLiquid.data[r][c] = cell.glacierLiquid;
            }
            glacier_.massBalance.data[r][c] = cell.massBalance;
            glacier_.oldMassBalance.data[r][c] = cell.oldMassBalance;
            glacier_.firnTotal.data[r][c] = firn[0];
        }
    }

    // 2. mass balance to volume to area, the area change on the cells
    glacier_.glacierList.AreaUpdate(
        field, [&](const std::string& m) { LogMessage(*log, "DEBUG: ", m); },
        [&](const std::string& m) { LogMessage(*log, "WARNING: ", m); });
    glacier_.glacierList.RedistributeMassBalance(field, -1);
    LogMessage(*log, "DEBUG: glaciers changed, updating glaicerlist now...");

    // 3. glacier share of the subbasins (all sums rebuilt); a subbasin that
    // now holds glacier gives glacier runoff from here on, and one that lost
    // its glaciers keeps draining its storages
    for (SubbasinGlacier& s : glacier_.SubbasinGlacierShare) s.glacierSum = s.otherSum = 0.0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            const int i = SubbasinIndexOf(r, c);
            if (i < 1) continue;
            SubbasinGlacier& s = glacier_.SubbasinGlacierShare[static_cast<std::size_t>(i)];
            const double fraction = GlacierFraction(r, c);
            s.glacierSum += fraction;
            s.otherSum += 1.0 - fraction;
            if (glacier_.glacierGrid[r][c] > 0.0) s.hasGlacier = true;
        }

    // 4. the new reference of the mass balance
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            if (subbasins.grid[r][c] != nodata && glacier_.glacierGrid[r][c] > 0.0)
            {
                glacier_.oldMassBalance.data[r][c] = glacier_.massBalance.data[r][c];
            }
            else
            {
                glacier_.massBalance.data[r][c] = 0.0;
                glacier_.oldMassBalance.data[r][c] = 0.0;
            }
        }
}
