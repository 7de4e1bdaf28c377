// The soil model's start-up report and the configuration string of its
// progress line.
//
// The report goes to "modell_<process>.log": the soil water of the control
// point's column (mm, by the process that computes it) and, by process 0,
// the mean soil water of all cells (m3/m2) over the unglacierized shares of
// the cells (water content x layer thickness) and over their glacierized
// shares (taken saturated), each weighted by the cells' relative areas.
#pragma once

#include <cstdio>
#include <string>

class teilmodellklasse;
class SoilCells;
class UnsatZoneStatistics;
struct SoilInputGrids;

// "+ft,+ir,..." of the parts the run has: flow times, irrigation, surface
// water interaction, drainage, clay layer and ponding.
// The three lines of the mean soil water content (all cells, the cells
// not or only partly of glacier, the cells partly or all of glacier) at
// `moment` ("model-start", "model-end"), m3/m2.
void WriteMeanSoilWater(std::FILE* f, const char* moment, double freeWater, double glacierWater);
std::string ConfigurationStringOf(const SoilInputGrids& inputs, bool irrigation, int surfaceWaterInteraction);

// What the report reads: the module (zones, relative cell areas, grid
// geometry, process and regions), its computed cells and their soils, the
// water contents of layers 1 .. nl, the glacier shares (null: none) and the
// section's control point (0 0: none).
struct SoilStartReport
{
    const teilmodellklasse& model;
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
    // Writes the report and keeps its figures in `statistics`.
    void Write(UnsatZoneStatistics& statistics) const;
};
