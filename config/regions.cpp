// Region weight grids for the regional superposition of the meteorological
// input.
//
// So that the superposed input does not jump at region borders, every cell
// gets up to three regions - its own and the nearest two others within the
// transition distance - and a weight for each; in every catchment cell the
// weights add up to 1. The grids are "regression_regions" (own region, created
// with one region for the whole catchment when no region grid is given),
// "regression_weights1", and for two or more regions "regression_regions2" and
// "regression_weights2", for three or more "regression_regions3" and
// "regression_weights3".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "config/defltuzr.h"
#include "config/zoning.h"
#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/valuerange.h"

TwoRegionWeights WeightsOfTwoRegions(double nearestOtherDistance, double transitionCells)
{
    const double w = nearestOtherDistance / (2.0 * transitionCells) + 0.5;
    if (w > 1.0) return {1.0, 0.0};
    if (w < 0.5) return {0.5, 0.5};
    return {w, 1.0 - w};
}

ThreeRegionWeights WeightsOfThreeRegions(double d2, double d3, double l)
{
    const double dm = std::min(d2, d3);
    const double x = l - dm > 0 ? l - dm : 1.0;
    const double a1 = l - dm > 0 ? 1.0 / (l - dm) : 1.0;
    const double a2 = 1.0 / (l + d2);
    const double a3 = 1.0 / (l + d3);
    const double k = (0.9 - 0.5 * std::cos(1.5707963 * std::min({x, l + d2, l + d3}) / l)) / (2.0 * l);
    const double b1 = std::max(a1 - k, 0.0);
    const double b2 = std::max(a2 - k, 0.0);
    const double b3 = std::max(a3 - k, 0.0);
    const double s = b1 + b2 + b3;
    ThreeRegionWeights result;
    if (!(s > 0))
    {
        // no region within reach carries weight: the cell keeps its own
        result.w1 = 1.0;
        return result;
    }
    result.w1 = b1 / s;
    result.w2 = b2 / s;
    if (result.w1 + result.w2 > 1.0) result.w2 = 1.0 - result.w1;
    result.w3 = 1.0 - (result.w1 + result.w2);
    return result;
}

void defaultini::MakeRegionWeightGrids()
{
    const std::string& zoneFile = Setup().gridStore[1].fileName;
    double** zone = Setup().gridStore[1].data;

    // Without a region grid the whole catchment is one region.
    int regionIndex = FindGrid(label::kRegressionRegions);
    if (regionIndex == 0)
    {
        regionIndex = FindFreeGridEntry();
        if (regionIndex == 0)
            ThrowFatal(*log, 12, "no free grid found in memory (at position ", kGridStoreLimit, ")\n");
        double** grid = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
                grid[r][c] = !IsMissing(zone[r][c], Setup().nodata) ? 1.0 : Setup().nodata;
        // Counted like every other grid of the configuration, so that the
        // grids after it stay within the registered range.
        RegisterOwnedGrid(regionIndex, DerivedGridFileName(zoneFile, ".$r1"), grid, "regression_regions", 0,
                          1, Setup().nrows);
    }
    regionWeighting.regions[1] = Setup().gridStore[regionIndex].data;
    const std::string regionFile = Setup().gridStore[regionIndex].fileName;

    // [region_transition_distance] distance over which the weights of neighbouring regions fade, in the
    // unit of the cell size; required; 0 counts as 0.01, a negative value stops the set-up
    std::FILE* file = textscan::OpenNamed(Setup().controlFile, "r");
    if (!file) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);
    CloseControlFile();
    controlFile = file;
    try
    {
        SeekSection("[region_transition_distance]", true);
        ReadControlValue(controlFile, "%lf", &regionWeighting.transitionDistance,
                         "transition distance (if or if not using a region grid) ", restBuffer);
    }
    catch (...)
    {
        CloseControlFile();
        throw;
    }
    controlFile = nullptr;
    textscan::ForgetName(file);
    if (std::fclose(file) != 0) ThrowFatal(*log, 11, "error closing ", Setup().controlFile);
    double& transitionDistance = regionWeighting.transitionDistance;
    // a distance is not negative; 0 (no fading) counts as 0.01
    CheckControlValue(log, moduleName, "[region_transition_distance] transition distance", transitionDistance,
                      ValueRange{0.0, kNoUpperBound, false, false, "(unit of the cell size)"});
    if (transitionDistance <= 0) transitionDistance = 0.01;
    // A million cells and more reach across any grid; such a distance would
    // overflow the cell counts of the neighbourhood search.
    if (transitionDistance / Setup().cellsize > 1e6)
        ThrowFatal(*log, 17, "error in control file, [region_transition_distance]: ", transitionDistance,
                   " is more than a million cells of ", Setup().cellsize);

    RankRegions(regionIndex);
    const int n = Setup().numRegions;

    const int first = FindFreeGridEntry();
    if (first == 0) ThrowFatal(*log, 12, "no free grid found in memory (at position ", kGridStoreLimit, ")");
    auto make = [&](const char* label, const char* extension)
    {
        const int index = FindFreeGridEntry();
        RegisterNewGrid(index, DerivedGridFileName(regionFile, extension), label);
        return index;
    };
    int weightIndex[4] = {0, 0, 0, 0};
    int otherIndex[4] = {0, 0, 0, 0};
    weightIndex[1] = make("regression_weights1", ".$w1");
    if (n >= 2)
    {
        otherIndex[2] = make("regression_regions2", ".$r2");
        weightIndex[2] = make("regression_weights2", ".$w2");
    }
    if (n >= 3)
    {
        otherIndex[3] = make("regression_regions3", ".$r3");
        weightIndex[3] = make("regression_weights3", ".$w3");
    }
    for (int k = 1; k <= 3; ++k)
    {
        regionWeighting.weights[k] = weightIndex[k] > 0 ? Setup().gridStore[weightIndex[k]].data : nullptr;
        if (k >= 2)
            regionWeighting.regions[k] = otherIndex[k] > 0 ? Setup().gridStore[otherIndex[k]].data : nullptr;
    }

    LogMessage(*log, "generating region weight grids");
    RegionWeightDomain domain;
    domain.zone = zone;
    domain.nrows = Setup().nrows;
    domain.ncols = Setup().ncols;
    domain.nodata = Setup().nodata;
    domain.activeColumns = Setup().activeColumns;
    ComputeRegionWeights(regionWeighting, n, transitionDistance / Setup().cellsize, domain);
    LogMessage(*log, std::string(static_cast<std::size_t>(std::max(Setup().nrows, 0)), '.'));

    WriteGridOnce(weightIndex[1]);
    for (int k = 2; k <= 3; ++k)
    {
        if (otherIndex[k] == 0) continue;
        WriteGridOnce(otherIndex[k]);
        WriteGridOnce(weightIndex[k]);
    }
}

void ComputeRegionWeights(const RegionWeighting& weighting, int regionCount, double transitionCells,
                          const RegionWeightDomain& domain)
{
    double** zone = domain.zone;
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    const double nodata = domain.nodata;
    double** r1 = weighting.regions[1];
    double** r2 = weighting.regions[2];
    double** r3 = weighting.regions[3];
    double** w1 = weighting.weights[1];
    double** w2 = weighting.weights[2];
    double** w3 = weighting.weights[3];
    const int n = regionCount;
    const double l = transitionCells;  // transition distance in cells
    const int reach = static_cast<int>(l);

    // Outside the catchment every region and weight is nodata.
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (zone[r][c] > nodata) continue;
            for (double** g : {r1, w1, r2, w2, r3, w3})
                if (g) g[r][c] = nodata;
        }
    }

    CellDomain cells;
    cells.lastRow = nrows;
    cells.ncols = ncols;
    cells.nodata = nodata;
    cells.activeColumns = domain.activeColumns;
    cells.zone = zone;
    CellLoop(cells).ForEachCell(
        [&](int r, int c)
        {
            if (!(zone[r][c] > nodata)) return;
            const double own = r1[r][c];
            w1[r][c] = l;
            if (n >= 2)
            {
                w2[r][c] = l;
                r2[r][c] = 0;
            }
            if (n >= 3)
            {
                w3[r][c] = l;
                r3[r][c] = 0;
            }
            int p2r = r, p2c = c, p3r = r, p3c = c;

            // The disc of the transition distance around the cell, row by row.
            for (int i = std::max(1, r - reach); i <= std::min(nrows, r + reach); ++i)
            {
                const double dr = r - i;
                const int h = static_cast<int>(std::sqrt(std::max(l * l - dr * dr, 0.0)));
                for (int j = std::max(1, c - h); j <= std::min(ncols, c + h); ++j)
                {
                    const double v = r1[i][j];
                    if (v == own || !(v > nodata) || !r2) continue;
                    if (r2[r][c] == 0) r2[r][c] = v;
                    const double d = std::trunc(std::sqrt(double(c - j) * (c - j) + dr * dr));
                    if (v == r2[r][c])
                    {
                        if (w1[r][c] >= d)
                        {
                            w1[r][c] = w2[r][c] = d;
                            p2r = i;
                            p2c = j;
                        }
                        continue;
                    }
                    if (!r3) continue;
                    if (r3[r][c] == 0) r3[r][c] = v;
                    if (v == r3[r][c])
                    {
                        if (w3[r][c] >= d)
                        {
                            w3[r][c] = d;
                            p3r = i;
                            p3c = j;
                        }
                    }
                    else if (w3[r][c] > w2[r][c] && w3[r][c] > d)
                    {
                        // a fourth region nearer than region 3 takes its place
                        r3[r][c] = v;
                        w3[r][c] = d;
                        p3r = i;
                        p3c = j;
                    }
                    else if (w2[r][c] > d)
                    {
                        // ... or that of region 2; the own weight keeps its distance
                        r2[r][c] = v;
                        w2[r][c] = d;
                        p2r = i;
                        p2c = j;
                    }
                }
            }

            // Distances to weights.
            if (n <= 1)
            {
                w1[r][c] = 1.0;
            }
            else if (n == 2)
            {
                const TwoRegionWeights tw = WeightsOfTwoRegions(w1[r][c], l);
                w1[r][c] = tw.w1;
                w2[r][c] = tw.w2;
            }
            else
            {
                const double w = std::clamp(w1[r][c] / (2.0 * l) + 0.5, 0.5, 1.0);
                w1[r][c] = w;
                if (r3[r][c] > 0)
                {
                    const double d2 = std::hypot(double(r - p2r), double(c - p2c));
                    const double d3 = std::hypot(double(r - p3r), double(c - p3c));
                    const ThreeRegionWeights t = WeightsOfThreeRegions(d2, d3, l);
                    w1[r][c] = t.w1;
                    w2[r][c] = t.w2;
                    w3[r][c] = t.w3;
                }
                else
                {
                    w3[r][c] = 0.0;
                    w2[r][c] = r2[r][c] > 0 ? 1.0 - w1[r][c] : 0.0;
                }
            }
        });
}
