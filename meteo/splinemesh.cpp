// Methods 7 and 8 of the meteorological interpolator: bicubic splines over a
// regular station mesh. At set-up the stations (rotated so that the mesh is
// aligned with the axes) are arranged into mesh columns, each from its top
// station down; every step the station values go through the column and row
// splines onto the grid, and cells that the splines do not reach take the
// inverse-distance value.
#include <string>
#include <vector>

#include "kernel/errors.h"
#include "kernel/nodata.h"
#include "meteo/meteoint.h"

namespace
{
// Station values missing for the splines: at or below this (+ 0.01).
constexpr double kSplineMissing = -9999.0;
// A station mesh whose columns differ in length.
constexpr int kIrregularMeshCode = 70;
}  // namespace

void meteointerpol::BuildSplineMesh()
{
    const StationDataFile& f = files[0];
    std::vector<std::vector<int>> columns;
    if (!BuildStationColumns(f.n, f.xr.data(), f.yr.data(), meshSpacing, columns) || columns.empty())
        ThrowFatal(
            *log, kIrregularMeshCode,
            "Error converting the station coordinates into a grid:\nThe actual version of "
            "Torvi-KLV accepts only station meshs\nwith an equal number of more or less equally spaced "
            "stations\nin each column, whereas the total number of both, rows \nand columns, are each "
            "virtually unlimited\n");

    meshRows = static_cast<int>(columns.front().size());
    meshCols = static_cast<int>(columns.size());
    meshStations.assign(static_cast<std::size_t>(meshRows) * static_cast<std::size_t>(meshCols), 0);
    meshX.Allocate(*this, meshRows, meshCols);
    meshY.Allocate(*this, meshRows, meshCols);
    meshValues.Allocate(*this, meshRows, meshCols);
    meshCoefficients.Allocate(*this, meshRows, meshCols);
    for (int j = 1; j <= meshCols; ++j)
    {
        const std::vector<int>& column = columns[static_cast<std::size_t>(j - 1)];
        for (int k = 1; k <= meshRows; ++k)
        {
            const int s = column[static_cast<std::size_t>(k - 1)];
            meshStations[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(meshCols) +
                         static_cast<std::size_t>(j - 1)] = s;
            meshX[k][j] = f.xr[static_cast<std::size_t>(s)];
            meshY[k][j] = f.yr[static_cast<std::size_t>(s)];
        }
    }
    if (interpolationMethod == 8)
    {
        secondSplineGrid.Allocate(*this, Setup().nrows, Setup().ncols);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c) secondSplineGrid[r][c] = Setup().nodata;
    }
    // The splines run in the interpolation frame of the cells: rotated
    // coordinates when the mesh is turned, the plain ones otherwise. Cells
    // outside the zones are not evaluated.
    splines = std::make_unique<TSplines>(
        meshX.get(), meshY.get(), interpX, interpY, meshRows, meshX[meshRows][1], meshY[meshRows][1],
        meshSpacing.horizontal, meshSpacing.vertical, kSplineMissing, Setup().xllcorner, Setup().yllcorner,
        Setup().cellsize, meshCols, Setup().nrows, Setup().ncols, Setup().nodata, anisotropySlope, 1.0, 0,
        zoneGrid, log);
}

void meteointerpol::EvaluateSplines()
{
    for (std::size_t j = 0; j < files.size() && j < 2; ++j)
    {
        const StationDataFile& f = files[j];
        double** target = j == 0 ? result : secondSplineGrid.get();
        if (!target) continue;
        // A station without a valid value of this record is a gap in the mesh.
        for (int k = 1; k <= meshRows; ++k)
            for (int c = 1; c <= meshCols; ++c)
            {
                const int s =
                    meshStations[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(meshCols) +
                                 static_cast<std::size_t>(c - 1)];
                const double v = f.values[static_cast<std::size_t>(s)];
                meshValues[k][c] = v < -bound ? kSplineMissing : v;
            }
        splines->ColumnSplines(meshValues.get(), meshCoefficients.get());
        splines->InterpolateToGrid(meshValues.get(), meshCoefficients.get(), target);
    }
}

double meteointerpol::SplineCellValue(const StationDataFile& f, double** grid, double* work, int r,
                                      int c) const
{
    // Cells the splines could not reach hold the grid nodata value (or the
    // splines' own missing value where a row spline ran out).
    const double v = grid ? grid[r][c] : Setup().nodata;
    if (IsMissing(v, Setup().nodata) || v <= kSplineMissing + 0.01)
        return InverseDistance(f, work, interpX[r][c], interpY[r][c]);
    return v;
}
