/*
 * Turns a year's snow and mass balance into a new glacier area and places that area on the cells.
 * YearEndSnowToFirn settles the snow of a cell; VolumeChange, AreaFromVolume and CellsToChange are
 * the steps from mass balance to a signed number of cells F. The bands must be built and filled
 * before AllocateAreaChange, which flags the changeable cells, fixes a change per band call and
 * lets ChangeBandCells write the fraction and code grids. What the bands cannot take is handed to
 * the caller's rebuild function before the loop tries again.
 */
#include "surface/glacierdyn.h"

#include <algorithm>
#include <cmath>

#include "kernel/nodata.h"

namespace glacierdyn
{
double CellArea(double cellsize, double fraction) { return cellsize * cellsize * fraction / 1.0e6; }

double VolumeFromArea(double area, double c, double gamma)
{
    return c * std::pow(std::max(area, 0.0), gamma);
}

double MinimumVolume(double c, double gamma) { return c * std::pow(kMinimumArea, gamma); }

AreaVolume AreaFromVolume(double volume, double c, double gamma)
{
    const double vmin = MinimumVolume(c, gamma);
    if (vmin >= volume) return {kMinimumArea, vmin};
    return {std::pow(std::max(volume, 0.0) / c, 1.0 / gamma), volume};
}

GlacierReference InitialReference(double cellArea, double c, double gamma)
{
    GlacierReference r;
    r.area = std::max(cellArea, kSmallestInitialArea);
    r.volume = VolumeFromArea(r.area, c, gamma);
    r.referenceVolume = r.volume;
    const double vmin = MinimumVolume(c, gamma);
    // The set-up area may be smaller than the reference: 0.02 km2 stays in r.area, but with
    // positive c and gamma the reference is lifted to 0.0543 km2 and its volume.
    if (vmin >= r.referenceVolume)
    {
        r.referenceVolume = vmin;
        r.referenceArea = kMinimumArea;
    }
    else
    {
        r.referenceArea = std::pow(r.referenceVolume / c, 1.0 / gamma);
    }
    return r;
}

double VolumeChange(double massBalance, double oldMassBalance, double fraction, double cellsize)
{
    // A gain of 850 mm on half of a 1000 m cell is 1000 mm of ice, hence 0.5 m km2.
    return (massBalance - oldMassBalance) / kIceDensityFactor * fraction / 1000.0 * cellsize * cellsize /
           1.0e6;
}

double CellsToChange(double area, double referenceArea, double cellsize)
{
    // Growth of 0.5 km2 on 100 m cells gives 50 cells; a shrinking glacier gives a negative
    // number.
    return 1.0e6 * (area - referenceArea) / (cellsize * cellsize);
}

void BuildElevationBands(BandSet& set, int n)
{
    set.bands.assign(static_cast<size_t>(std::max(n, 0)), GlacierBand{});
    set.cellsInBands = 0;
    const double w = n > 0 ? (set.highest - set.lowest) / n : 0.0;
    for (int i = 0; i < n; ++i)
    {
        GlacierBand& b = set.bands[static_cast<size_t>(i)];
        b.width = w;
        b.lower = set.lowest + i * w;
        b.upper = set.lowest + (i + 1) * w;
    }
}

bool AddCellToBand(BandSet& set, CellIndex cell, double elevation)
{
    const size_t n = set.bands.size();
    for (size_t i = 0; i < n; ++i)
    {
        GlacierBand& b = set.bands[i];
        const bool inside = b.lower <= elevation && elevation < b.upper;
        // The upper limit of a band is exclusive, so without this test the highest cell would fit
        // nowhere. When all elevations are equal the bands have no width and the bottom test puts
        // the cells into band 0.
        const bool top = elevation >= set.highest && i + 1 == n;
        const bool bottom = elevation <= set.lowest && i == 0;
        if (!(inside || top || bottom)) continue;
        b.cells.push_back(cell);
        b.flags.push_back(0);
        ++set.cellsInBands;
        return true;
    }
    return false;
}

void ClearBands(BandSet& set)
{
    for (GlacierBand& b : set.bands)
    {
        b.cells.clear();
        b.flags.clear();
    }
    set.cellsInBands = 0;
}

long FlagChangeableCells(GlacierBand& band, const GlacierGrids& g, double F)
{
    if (F == 0.0) return 0;
    long count = 0;
    for (size_t j = 0; j < band.cells.size(); ++j)
    {
        const double f = g.fraction[band.cells[j].row][band.cells[j].col];
        const bool changeable = F > 0.0 ? f < 1.0 : f > 0.0;
        if (changeable)
            ++count;
        else
            band.flags[j] = 1;
    }
    return count;
}

double ChangeFractionPerPass(BandSet& set, const GlacierGrids& g, double F)
{
    const double n = static_cast<double>(set.bands.size());
    double weight = 0.0;
    for (size_t i = 0; i < set.bands.size(); ++i)
    {
        const double ci = static_cast<double>(FlagChangeableCells(set.bands[i], g, F));
        // The weight counts how often AllocateAreaChange visits band i. Without extra weight,
        // three bands with 2, 1 and 1 changeable cells weigh 6 + 2 + 1 = 9, so F = 0.9 gives 0.1
        // per call and their cells gain 0.3, 0.2 and 0.1.
        weight += ci * (n - static_cast<double>(i));
        if (i == 0) weight += set.extraWeightBand0 * ci * n;
    }
    // no changeable cell (or nothing to change): the caller rebuilds the bands
    return weight > 0.0 ? F / weight : 0.0;
}

BandChange ChangeBandCells(GlacierBand& band, const GlacierGrids& g, double d)
{
    BandChange out;
    long k = 0;
    for (int flag : band.flags)
        if (flag == 0) ++k;
    // T is the change to place in a pass, R what is left of it. Fractions 0.9 and 0.5 with d = 0.2
    // start at T = 0.4: the first cell takes 0.1 and is full, the second takes 0.2, and the next
    // pass gives it the remaining 0.1.
    double T = d * static_cast<double>(k);
    double R = T;
    for (int pass = 0; pass < kBandPasses; ++pass)
    {
        out.passes = pass + 1;
        const double s = k < 1 ? 0.0 : T / static_cast<double>(k);
        k = 0;
        R = T;
        for (size_t j = 0; j < band.cells.size(); ++j)
        {
            if (band.flags[j] != 0) continue;
            double& f = g.fraction[band.cells[j].row][band.cells[j].col];
            double& code = g.code[band.cells[j].row][band.cells[j].col];
            // A cell emptied in an earlier pass or call has lost its code and is passed over here,
            // though its flag is still 0.
            if (code < 0.0) continue;
            const double v = f + s;
            if (v < 0.0)
            {
                // Only the fraction the cell still had is booked: f = 0.1 and s = -0.3 raise the
                // negative R by 0.1.
                R -= s - v;
                f = 0.0;
                code = kNoGlacierCode;
            }
            else if (v > 1.0)
            {
                R -= s - (v - 1.0);
                f = 1.0;
            }
            else
            {
                f = v;
                ++k;
                R -= s;
            }
        }
        // Another pass is worthwhile only if something is left and this pass placed something.
        if (!(std::fabs(R) > kCellTolerance && std::fabs(T - R) > kCellTolerance)) break;
        T = R;
    }
    out.remainder = R;
    return out;
}

AllocationResult AllocateAreaChange(BandSet& set, const GlacierGrids& g, double F,
                                    const std::function<void(double)>& rebuild, const PassReport& report)
{
    AllocationResult out;
    double d = ChangeFractionPerPass(set, g, F);
    int m = 0;
    while (std::fabs(F) > kCellTolerance)
    {
        long N = 0;
        for (GlacierBand& b : set.bands) N += FlagChangeableCells(b, g, F);
        if (N > 0)
        {
            // After the first round F is a remainder and rebuild may have changed the bands, so
            // the fraction must be derived anew.
            if (m > 0) d = ChangeFractionPerPass(set, g, F);
            if (report) report(F, N, d);
            F = 0.0;
            const size_t n = set.bands.size();
            for (size_t K = 0; K < n; ++K)
            {
                double remainder = 0.0;
                for (size_t L = 0; L <= K; ++L)
                {
                    // These repeats must match the extra weight in ChangeFractionPerPass, or the
                    // calls would no longer add up to F.
                    const int calls = L == 0 ? 1 + set.extraWeightBand0 : 1;
                    for (int call = 0; call < calls; ++call)
                    {
                        const BandChange r = ChangeBandCells(set.bands[L], g, d);
                        if (r.passes == kBandPasses) ++out.exhaustedBands;
                        remainder += r.remainder;
                    }
                }
                F += remainder;
            }
        }
        if (N <= 0 || std::fabs(F) > kCellTolerance) rebuild(F);
        ++m;
        if (m == kMaxUpdatePasses)
        {
            out.tooManyPasses = true;
            break;
        }
    }
    out.remaining = F;
    out.passes = m;
    return out;
}

namespace
{
// Moves the excess E of the non-glacier snow onto the glacierized part of f.
void MoveExcess(YearEndCell& c, double E)
{
    const double f = c.fraction;
    const double S = c.snowTotal;
    // The same water lies on a smaller area: with f = 0.25, E = 100 mm becomes 300 mm on the
    // glacier. f must be above 0.
    const double toGlacier = (1.0 - f) / f * E;
    const double solidShare = S > 0.0 ? c.snowSolid / S : 0.0;
    const double liquidShare = S > 0.0 ? c.snowLiquid / S : 0.0;
    c.glacierTotal += toGlacier;
    c.glacierSolid += toGlacier * solidShare;
    c.glacierLiquid += toGlacier * liquidShare;
    c.snowTotal -= E;
    c.snowSolid -= E * solidShare;
    c.snowLiquid -= E * liquidShare;
    c.massBalance += E;
}

// Levels of the nodata value (a cell that had no firn stack) hold no firn.
void ShiftFirn(double* firn, int levels, double youngest, double nodata)
{
    // Going from the oldest layer up reads each layer before it is overwritten; the former last
    // layer leaves the stack.
    for (int k = levels - 1; k >= 1; --k) firn[k + 1] = firn[k];
    if (levels >= 1) firn[1] = youngest;
    double sum = 0.0;
    for (int k = 1; k <= levels; ++k)
        if (!IsMissing(firn[k], nodata)) sum += firn[k];
    firn[0] = sum;
}
}  // namespace

YearEndResult YearEndSnowToFirn(const YearEndParameters& p, YearEndCell& c, double* firn, int levels)
{
    YearEndResult out;
    const double f = c.fraction;
    if (f > 0.0)
    {
        if (f < 1.0)
        {
            if (c.snowTotal > p.maxSnowPack && p.hasGlacierSnow)
            {
                out.movedSnow = c.snowTotal - p.maxSnowPack;
                MoveExcess(c, out.movedSnow);
            }
        }
        else
        {
            c.snowTotal = c.snowSolid = c.snowLiquid = 0.0;
        }
        c.codeOld = c.code;
        if (p.hasGlacierSnow)
        {
            ShiftFirn(firn, levels, c.glacierTotal, p.nodata);
            c.glacierTotal = c.glacierSolid = c.glacierLiquid = 0.0;
        }
        else
        {
            ShiftFirn(firn, levels, c.snowTotal, p.nodata);
            c.snowTotal = c.snowSolid = c.snowLiquid = 0.0;
        }
        return out;
    }
    if (!(c.snowTotal > p.maxSnowPack)) return out;
    out.newGlacierCell = true;
    if (c.code < 0.0)
        c.code = -1.0;
    else
        c.codeOld = c.code;
    c.fraction = c.fractionOld = p.relSizeNewGlacier;
    // The new glacier part first keeps the snow lying on it, then gets the excess. With 1500 mm, a
    // limit of 1000 and fraction 0.25 it holds 1500 + 1500 = 3000 mm, the rest 1000 mm, which is
    // still 1500 mm over the cell.
    c.glacierTotal = c.snowTotal;
    c.glacierSolid = c.snowSolid;
    c.glacierLiquid = c.snowLiquid;
    out.movedSnow = c.snowTotal - p.maxSnowPack;
    MoveExcess(c, out.movedSnow);
    for (int k = 2; k <= levels; ++k) firn[k] = 0.0;
    if (levels >= 1) firn[1] = c.glacierTotal;
    firn[0] = levels >= 1 ? firn[1] : 0.0;
    c.glacierTotal = c.glacierSolid = c.glacierLiquid = 0.0;
    // Setting both balances equal, after MoveExcess has changed one, makes VolumeChange yield 0
    // for the new cell until its balance moves again.
    c.massBalance = c.oldMassBalance = firn[0];
    return out;
}

int JoiningGlacierCode(double** code, double** subbasin, int nrows, int ncols, int row, int col,
                       int largestCode)
{
    static const int kOffsets[8][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 8; ++i)
    {
        const int r = row + kOffsets[i][0];
        const int c = col + kOffsets[i][1];
        if ((i == 5 || i == 6) && row >= nrows) continue;
        if (r < 1 || r > nrows || c < 1 || c > ncols) continue;
        // Codes of 0 or below are no glacier to join, which also rules out the -1 that
        // YearEndSnowToFirn gives to new cells.
        if (code[r][c] > 0.0 && subbasin[r][c] == subbasin[row][col]) return static_cast<int>(code[r][c]);
    }
    // largestCode is a copy, so the caller has to raise its own value before asking for the next
    // cell, or two separate new glaciers would share a code.
    return largestCode + 1;
}
}  // namespace glacierdyn
