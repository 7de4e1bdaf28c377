// The soil model's soil water reports at the start and the end of the run and
// the configuration string of its progress line.
#include "soil/unsatreport.h"

#include <algorithm>
#include <cstdio>

#include "kernel/cellloop.h"
#include "kernel/commonsetup.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "soil/unsatinputs.h"
#include "soil/unsatpoint.h"
#include "soil/unsatregistry.h"
#include "soil/unsatstatistics.h"
#include "tables/soiltab.h"

// Writes the soil water of the control point and the mean soil water of the cells to the log of
// the process, at the start and at the end of the run, and derives the configuration string from
// the input grids that are present. At the start the figures come from ControlPointWater and
// MeanWater and are also kept in the statistics object; the end report sums up in its own loops
// and only prints. The control point's line comes from the process that holds the point, the means
// from process 0. When the log cannot be opened, the start figures are still stored.
std::string ConfigurationStringOf(const SoilInputGrids& inputs, bool irrigation, int surfaceWaterInteraction)
{
    return ConfigurationString(inputs.flowTimes != nullptr, irrigation, surfaceWaterInteraction,
                               inputs.drainageDepth != nullptr, inputs.clayDepth != nullptr,
                               inputs.maxPondingStorage != nullptr);
}

double SoilWaterReport::ControlPointWater() const
{
    const int row = controlRow;
    const int column = controlColumn;
    double sum = 0.0;
    if (!IsMissing(zoneGrid[row][column], setup.nodata))
    {
        const soil_entry& soil = cells.SoilOf(row, column);
        // Water content times thickness in metres gives metres of water, and the factor 1000 makes
        // millimetres of it: 0.3 in a layer of 0.1 m adds 30 mm.
        for (int l = 1; l <= nl; ++l)
            sum += theta[row][column][l] * soil.thickness[static_cast<std::size_t>(l)] * 1000.0;
    }
    return sum;
}

void SoilWaterReport::MeanWater(double& freeMean, double& glacierMean) const
{
    double freeWater = 0.0, glacierWater = 0.0, freeWeight = 0.0, glacierWeight = 0.0;
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = RowColumns(setup.activeColumns, r, setup.ncols).first,
                 cLast = RowColumns(setup.activeColumns, r, setup.ncols).last;
             c <= cLast; ++c)
        {
            // An active cell must also have a zone code above 0 to enter the means.
            if (!cells.IsActive(r, c) || !(zoneGrid[r][c] > 0)) continue;
            const soil_entry& soil = cells.SoilOf(r, c);
            // Values outside 0 to 1 are pulled to the nearer bound, so a negative nodata value
            // counts as no glacier.
            const double fraction = glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
            double water = 0.0, saturated = 0.0;
            for (int l = 1; l <= nl; ++l)
            {
                const double t = soil.thickness[static_cast<std::size_t>(l)];
                water += theta[r][c][l] * t;
                saturated += soil.theta_sat[static_cast<std::size_t>(l)] * t;
            }
            // The column is split by the glacier share: with a share of 0.25, 0.4 m of water and
            // 0.5 m at saturation, 0.3 goes to the free part and 0.125 to the glacier part.
            freeWater += (1.0 - fraction) * water;
            glacierWater += fraction * saturated;
            if (relCellArea)
            {
                const double w = relCellArea[r][c];
                freeWeight += w * (1.0 - fraction) + fraction;
                glacierWeight += (1.0 - fraction) + w * fraction;
            }
            else
            {
                // Both weights count the whole cell whatever its glacier share, so the two means
                // refer to the same number of cells and may be added to the mean of all cells.
                freeWeight += 1.0;
                glacierWeight += 1.0;
            }
        }
    // No qualifying cell: the means are 0 rather than 0/0.
    freeMean = freeWeight > 0 ? freeWater / freeWeight : 0.0;
    glacierMean = glacierWeight > 0 ? glacierWater / glacierWeight : 0.0;
}

void SoilWaterReport::WriteAtModelStart(UnsatZoneStatistics& statistics) const
{
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", processNumber);
    // Opened for appending, so the lines of the start and of the end follow each other in one log.
    FilePtr f(std::fopen(name, "a+"));
    if (ControlPointInProcess(controlRow, controlColumn, mpiRegions, processNumber))
    {
        const double sum = ControlPointWater();
        // Stored before the file is tested, so the statistics get the figure even without a log.
        statistics.SetStartControlPointWater(sum);
        if (f)
            std::fprintf(f.get(), "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                         controlRow, controlColumn, sum);
    }
    // The other processes stop here and leave the start means in their statistics unset.
    if (processNumber != 0) return;
    double freeMean = 0.0, glacierMean = 0.0;
    MeanWater(freeMean, glacierMean);
    statistics.SetStartMeans(freeMean, glacierMean);
    const double startFreeWater = statistics.Start().free;
    const double startGlacierWater = statistics.Start().glacier;
    if (f) WriteMeanSoilWater(f.get(), "model-start", startFreeWater, startGlacierWater);
}

void WriteMeanSoilWater(std::FILE* f, const char* moment, double freeWater, double glacierWater)
{
    std::fprintf(f, "mean soil water content for all cells at %s: %lf m^3/m^2\n", moment,
                 freeWater + glacierWater);
    std::fprintf(f,
                 "mean soil water content for unglacierized or only partly unglacierized cells at %s: %lf "
                 "m^3/m^2\n",
                 moment, freeWater);
    std::fprintf(f, "mean soil water content for partly or completely glacierized cells at %s: %lf m^3/m^2\n",
                 moment, glacierWater);
}

void SoilWaterReport::WriteAtModelEnd() const
{
    // Without water contents there is nothing to report, and the log is not even opened.
    if (!theta) return;
    const std::string logName = "modell_" + std::to_string(processNumber) + ".log";
    FilePtr f(std::fopen(logName.c_str(), "a+"));
    const int row = controlRow;
    const int column = controlColumn;
    // The row and column are tested first, so that a control point of 0 0 (none) never reads the
    // region grid.
    if (row > 0 && column > 0 && (!mpiRegions || mpiRegions[row][column] == processNumber))
    {
        double sum = 0.0;
        if (!IsMissing(zoneGrid[row][column], setup.nodata))
        {
            const soil_entry& soil = cells.SoilOf(row, column);
            for (int l = 1; l <= nl; ++l)
                sum += theta[row][column][l] * soil.thickness[static_cast<std::size_t>(l)] * 1000.0;
        }
        if (f)
            std::fprintf(f.get(),
                         "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                         processNumber, row, column, sum);
    }
    double s1 = 0.0, s2 = 0.0, w1 = 0.0, w2 = 0.0;
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            if (!cells.IsActive(r, c) || !(zoneGrid[r][c] > 0)) continue;
            const soil_entry& soil = cells.SoilOf(r, c);
            const double g = glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
            // Unlike a direct read of the grid, this gives a cell with a nodata area the weight of
            // a full cell.
            const double a = RelativeCellArea(relCellArea, setup.nodata, r, c);
            for (int l = 1; l <= nl; ++l)
            {
                const double d = soil.thickness[static_cast<std::size_t>(l)];
                // Same split as at the start, done layer by layer: content 0.2, saturation 0.4,
                // thickness 0.5 m and a glacier share of 0.25 add 0.075 to s1 and 0.05 to s2.
                s1 += theta[r][c][l] * d * (1.0 - g);
                s2 += d * soil.theta_sat[static_cast<std::size_t>(l)] * g;
            }
            w1 += a * (1.0 - g) + g;
            w2 += a * g + (1.0 - g);
        }
    if (processNumber != 0 || !f) return;
    // no qualifying cell: the means are 0 rather than 0/0
    const double m1 = w1 > 0.0 ? s1 / w1 : 0.0;
    const double m2 = w2 > 0.0 ? s2 / w2 : 0.0;
    WriteMeanSoilWater(f.get(), "model-end", m1, m2);
}
