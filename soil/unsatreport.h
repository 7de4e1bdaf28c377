// The soil model's soil water reports and the configuration string of its
// progress line.
//
// The reports go to "modell_<process>.log": at the start the soil water of
// the control point's column (mm, by the process that computes it) and, by
// process 0, the mean soil water of all cells (m3/m2) over the unglacierized
// shares of the cells (water content x layer thickness) and over their
// glacierized shares (taken saturated), each weighted by the cells' relative
// areas; at the end of the run the same figures, the control point's line
// marked with the process.
#pragma once

#include <cstdio>
#include <string>

class SoilCells;
class UnsatZoneStatistics;
struct CommonSetup;
struct SoilInputGrids;

// "+ft,+ir,..." of the parts the run has: flow times, irrigation, surface
// water interaction, drainage, clay layer and ponding.
std::string ConfigurationStringOf(const SoilInputGrids& inputs, bool irrigation, int surfaceWaterInteraction);
// The three lines of the mean soil water content (all cells, the cells
// not or only partly of glacier, the cells partly or all of glacier) at
// `moment` ("model-start", "model-end"), m3/m2.
void WriteMeanSoilWater(std::FILE* f, const char* moment, double freeWater, double glacierWater);

// What the reports read: the run's set-up (grid geometry, nodata), the
// module's zone grid, relative cell areas ("RelCellArea", null: every cell
// counts 1), regions (null: one process) and process, its computed cells and
// their soils, the water contents of layers 1 .. nl, the glacier shares
// (null: none) and the section's control point (0 0: none).
struct SoilWaterReport
{
    const CommonSetup& setup;
    double** zoneGrid;
    double** relCellArea;
    double** mpiRegions;
    int processNumber;
    const SoilCells& cells;
    double*** theta;
    double** glacierFraction;
    int nl;
    int controlRow;
    int controlColumn;

    // Soil water of the control point's column, mm; 0 outside the zones.
    double ControlPointWater() const;
    // The mean soil water over the unglacierized and over the glacierized
    // shares of the computed cells of a zone, m3/m2; 0 without such a cell.
    void MeanWater(double& freeMean, double& glacierMean) const;
    // Writes the start-up report and keeps its figures in `statistics`.
    void WriteAtModelStart(UnsatZoneStatistics& statistics) const;
    // The end-of-run lines: the soil water of the control point (mm, by the
    // process of its region) and, by process 0, the mean soil water of all
    // cells, of their unglacierized and of their glacierized parts (m3/m2).
    void WriteAtModelEnd() const;
};
