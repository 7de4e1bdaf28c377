// Small 1-based grids for the surface-flow tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "lateral/surfdirs.h"

namespace surfflow_test
{
// A grid of nrows x ncols doubles with 1-based row pointers.
class Grid
{
public:
    Grid(int nrows, int ncols, double value = 0.0)
        : nrows_(nrows), ncols_(ncols), data_(static_cast<std::size_t>((nrows + 2) * (ncols + 2)), value)
    {
        rows_.resize(static_cast<std::size_t>(nrows + 2));
        for (int r = 0; r < nrows + 2; ++r) rows_[static_cast<std::size_t>(r)] = &data_[r * (ncols + 2)];
    }
    // Row by row from the north-west corner.
    Grid(int nrows, int ncols, std::initializer_list<double> values) : Grid(nrows, ncols)
    {
        int i = 0;
        for (double v : values)
        {
            (*this)[1 + i / ncols][1 + i % ncols] = v;
            ++i;
        }
    }
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    double* operator[](int row) { return rows_[static_cast<std::size_t>(row)]; }
    double** Rows() { return rows_.data(); }
    int Nrows() const { return nrows_; }
    int Ncols() const { return ncols_; }

private:
    int nrows_;
    int ncols_;
    std::vector<double> data_;
    std::vector<double*> rows_;
};

// A window whose eight neighbours all lie inside the grid in zone 1, with the
// given neighbour elevations (directions 1 to 8) around a cell at `elevation`.
inline surfflow::CellWindow InteriorWindow(double elevation, std::initializer_list<double> neighbours,
                                           double depth = 0.0)
{
    surfflow::CellWindow w;
    w.elevation = elevation;
    w.depth = depth;
    int k = 1;
    for (double z : neighbours)
    {
        w.inside[k] = w.listed[k] = w.positive[k] = true;
        w.nbElevation[k] = z;
        ++k;
    }
    return w;
}
}  // namespace surfflow_test
