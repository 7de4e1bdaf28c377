#include "routing/lake.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "kernel/errors.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/stringformat.h"

namespace routing
{

double InterpolateLakeTable(const std::vector<double>& from, const std::vector<double>& to, double v)
{
    const int n = static_cast<int>(from.size());
    if (n == 0) return 0.0;
    if (n == 1) return to[0];
    int j = 1;
    if (from[1] > v && n > 2)
    {
        j = 2;
        while (j < n - 1 && from[j] > v) ++j;
    }
    const int i = j - 1;
    const double span = from[i] - from[i + 1];
    if (span == 0.0) return to[i];  // equal rows: the row's value
    return ((from[i] - v) * to[j] + (v - from[i + 1]) * to[i]) / span;
}

BoundGrid BindLakePonding(modelobject& owner)
{
    const BoundGrid ponding = BindOptionalGrid(owner, label::kPondingStorage);
    return ponding ? ponding : BindGrid(owner, label::kPondingStorageTop);
}

LakeGrids BindLakeGrids(modelobject& owner, int tracers)
{
    LakeGrids g;
    g.lakeCodes = BindGrid(owner, label::kLakeCodes).data;
    g.ponding = BindLakePonding(owner).data;
    g.maxPonding = BindGrid(owner, label::kMaxPondingStorage).data;
    g.zones = BindGrid(owner, label::kZoneGridSoilModel).data;
    g.elevation = BindGrid(owner, label::kElevation).data;
    g.evaporation = BindGrid(owner, label::LayerLabelOf(label::kRealTranspiration, 0)).data;
    g.downwardFlux = BindOptionalGrid(owner, label::kQDownExt).data;
    g.baseflow = BindOptionalGrid(owner, label::kBaseflow).data;
    g.precipitation = BindGrid(owner, label::kPrecOnLakes).data;
    g.tracers.assign(tracers + 1, nullptr);
    for (int k = 1; k <= tracers; ++k)
        g.tracers[k] = BindGrid(owner, label::TracerStorageLabelOf(k, label::kTracerOfSoil)).levels;
    return g;
}

template <class Fn>
void Lake::ForEachCell(Fn fn) const
{
    for (int r = firstRow_; r <= lastRow_; ++r)
        for (int c = firstColumn_; c <= lastColumn_; ++c)
            if (grids_.lakeCodes[r][c] == number_) fn(r, c);
}

void Lake::Build(DiagnosticsLog& log, int n, int subbasinCode, int subbasinIndex,
                 const std::vector<int>& codeToIndex, const LakeGrids& grids, const LakeGeometry& geometry)
{
    number_ = n;
    grids_ = grids;
    cellArea_ = geometry.cellSize * geometry.cellSize;
    firstColumn_ = geometry.columns + 1;
    firstRow_ = geometry.rows + 1;
    lastColumn_ = lastRow_ = 0;
    bool haveReference = false;
    double reference = 0.0;
    for (int r = 1; r <= geometry.rows; ++r)
    {
        const auto range = geometry.validColumns[r];
        for (int c = range.first; c <= range.second; ++c)
        {
            if (IsMissing(grids.zones[r][c], geometry.nodata) || grids.lakeCodes[r][c] != n) continue;
            const double level = grids.elevation[r][c] + grids.maxPonding[r][c] / 1000.0;
            if (!haveReference)
            {
                reference = level;
                haveReference = true;
            }
            else if (std::fabs(level - reference) > 0.01)
                ThrowFatal(log, 213, "\n============== ERROR ====================\n",
                           "Error in initialization for lake ", n, ".",
                           "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n",
                           "Value at row ", r, ", col ", c, " is ", grids.elevation[r][c], "\n",
                           "but first value of dhm for this lake was ", reference, "\n",
                           "\n\n=======================================\n");
            const int code = static_cast<int>(grids.zones[r][c]);
            const int index =
                code >= 0 && static_cast<std::size_t>(code) < codeToIndex.size() ? codeToIndex[code] : 0;
            if (index != subbasinIndex)
                ThrowFatal(log, 224, " error in routing description or LAKE grid:\n", " Lake ", n,
                           " must be located completely within subbasin ", subbasinCode, ".");
            firstRow_ = std::min(firstRow_, r);
            lastRow_ = std::max(lastRow_, r);
            firstColumn_ = std::min(firstColumn_, c);
            lastColumn_ = std::max(lastColumn_, c);
        }
    }
    if (!haveReference) ThrowFatal(log, 224, "Lake ", n, " has no cells in subbasin ", subbasinCode);

    double m = 9999.0;
    double l = -1e300;  // from the first cell's level, so that lakes below sea level work too
    ForEachCell(
        [&](int r, int c)
        {
            m = std::min(m, grids_.elevation[r][c]);
            l = std::max(l, grids_.elevation[r][c] + grids_.maxPonding[r][c] / 1000.0);
        });
    const double g = l - m;
    int rows1, rows2, rows3;
    double g1, h, o;
    if (g >= 4.0)
    {
        rows1 = 400;
        g1 = 4.0;
        h = g - 4.0;
    }
    else
    {
        rows1 = static_cast<int>(std::floor(g / 0.01));
        g1 = g;
        h = 0.0;
    }
    if (h >= 10.0)
    {
        rows2 = 500;
        o = 10.0;
    }
    else
    {
        rows2 = static_cast<int>(std::floor(h / 0.02));
        o = h;
    }
    rows3 = static_cast<int>(std::ceil((h - o) / 0.05));
    if (rows1 == 0) rows1 = 1;
    const int N = rows1 + rows2 + rows3 + 1;
    table_.level.assign(N, 0.0);
    table_.volume.assign(N, 0.0);
    int row = 0;
    for (int i = 0; i < rows1; ++i) table_.level[row++] = l - 0.01 * i;
    for (int i = 0; i < rows2; ++i) table_.level[row++] = l - g1 - 0.02 * i;
    for (int i = 0; i < rows3; ++i) table_.level[row++] = l - g1 - o - 0.05 * i;
    table_.level[row] = m;
    for (int i = 0; i < N - 1; ++i)
    {
        const double L = table_.level[i];
        double v = 0.0;
        ForEachCell(
            [&](int r, int c)
            {
                if (grids_.elevation[r][c] < L) v += cellArea_ * (L - grids_.elevation[r][c]);
            });
        table_.volume[i] = v;
    }

    const std::string name = FormatText("W_V_Table_%02d.dat", n);
    std::FILE* f = std::fopen(name.c_str(), "w");
    if (f == nullptr)
        ThrowFatal(log, 225, "error opening ", name, " for writing the waterlevel-volume-relation to disk.");
    std::fprintf(f, "waterlevel-volume-table lake %d\nLevel[m a.s.l.]\tVolume[m^3]\n", n);
    for (int i = 0; i < N; ++i) std::fprintf(f, "%g\t%g\n", table_.level[i], table_.volume[i]);
    if (!CloseWrittenFile(f))
        ThrowFatal(log, 225, "error writing ", name, " for writing the waterlevel-volume-relation to disk",
                   FileAccessReason(name, errno));
}

double Lake::LevelAtRow(int r) const
{
    if (table_.level.empty()) return 0.0;
    r = std::clamp(r, 0, table_.Rows() - 1);
    return table_.level[r];
}

void Lake::CollectLakeWater(std::vector<double>& w) const
{
    std::fill(w.begin(), w.end(), 0.0);
    const int T = static_cast<int>(w.size()) - 1;
    ForEachCell(
        [&](int r, int c)
        {
            const double p = grids_.ponding[r][c];
            if (p <= 0.0) return;
            const double v = p / 1000.0 * cellArea_;
            w[0] += v;
            for (int k = 1; k <= T; ++k) w[k] += grids_.tracers[k][r][c][0] * v;
        });
    for (int k = 1; k <= T; ++k) w[k] = w[0] > 0.0 ? w[k] / w[0] : 0.0;
}

void Lake::DistributeLakeWater(double V, const std::vector<double>& state) const
{
    const double L = LevelFromVolume(V);
    const int T = static_cast<int>(state.size()) - 1;
    ForEachCell(
        [&](int r, int c)
        {
            const double e = grids_.elevation[r][c];
            const bool wet = L > e;
            grids_.ponding[r][c] = wet ? (L - e) * 1000.0 : 0.0;
            for (int k = 1; k <= T && k < static_cast<int>(grids_.tracers.size()); ++k)
                grids_.tracers[k][r][c][0] = wet ? state[k] : 0.0;
        });
}

void Lake::InitVolumeFromCells(std::vector<double>& state) const
{
    std::fill(state.begin(), state.end(), 0.0);
    const int T = static_cast<int>(state.size()) - 1;
    bool found = false;
    ForEachCell(
        [&](int r, int c)
        {
            if (found || grids_.ponding[r][c] <= 0.0) return;
            found = true;
            state[0] = VolumeFromLevel(grids_.ponding[r][c] / 1000.0 + grids_.elevation[r][c]);
            for (int k = 1; k <= T; ++k) state[k] = grids_.tracers[k][r][c][0];
        });
}

void Lake::CellTerms(double u, double& etr, double& qgw, double& prec) const
{
    ForEachCell(
        [&](int r, int c)
        {
            if (grids_.ponding[r][c] <= 0.0) return;
            etr += grids_.evaporation[r][c] * cellArea_ / 1000.0;
            if (grids_.downwardFlux != nullptr && grids_.baseflow != nullptr)
            {
                const double q = grids_.downwardFlux[r][c];
                if (std::fabs(q) > 1e-10)
                    qgw += q * cellArea_ * u;
                else
                    qgw -= grids_.baseflow[r][c] * cellArea_ * u;
            }
            prec += grids_.precipitation[r][c] * cellArea_ / 1000.0;
        });
}

double Lake::WetArea() const
{
    double a = 0.0;
    ForEachCell(
        [&](int r, int c)
        {
            if (grids_.ponding[r][c] > 0.0) a += cellArea_;
        });
    return a;
}

double Lake::PondedVolume() const
{
    double v = 0.0;
    ForEachCell([&](int r, int c) { v += std::max(0.0, grids_.ponding[r][c]) / 1000.0 * cellArea_; });
    return v;
}

}  // namespace routing
