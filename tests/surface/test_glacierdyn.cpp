// Yearly change of a dynamic glacier: volume-area scaling, the volume change
// of the mass balance, the elevation bands and the area change spread over
// the glacier's cells, the year's snow turned into firn and new glacier cells.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "surface/glacierdyn.h"

namespace
{
using glacierdyn::BandSet;
using glacierdyn::CellIndex;
using glacierdyn::GlacierGrids;

constexpr double kC = 28.5;
constexpr double kGamma = 1.375;

// A small 1-based grid of doubles with row pointers.
struct Grid
{
    int nrows;
    int ncols;
    std::vector<double> data;
    std::vector<double*> rows;
    Grid(int r, int c, double v) : nrows(r), ncols(c), data(static_cast<size_t>((r + 1) * (c + 1)), v)
    {
        rows.resize(static_cast<size_t>(r + 1));
        for (int i = 0; i <= r; ++i) rows[static_cast<size_t>(i)] = data.data() + i * (c + 1);
    }
    double** p() { return rows.data(); }
    double& at(int r, int c) { return rows[static_cast<size_t>(r)][c]; }
    double Sum() const
    {
        double s = 0.0;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) s += rows[static_cast<size_t>(r)][c];
        return s;
    }
};

// One row of cells of one glacier (code 5) with the given fractions; cell j
// in band bandOf[j].
struct RowGlacier
{
    Grid fraction;
    Grid code;
    BandSet set;
    explicit RowGlacier(const std::vector<double>& f, const std::vector<int>& bandOf, int bands, int extra)
        : fraction(1, static_cast<int>(f.size()), 0.0), code(1, static_cast<int>(f.size()), 5.0)
    {
        set.lowest = 0.0;
        set.highest = 100.0 * bands;
        set.extraWeightBand0 = extra;
        glacierdyn::BuildElevationBands(set, bands);
        for (size_t j = 0; j < f.size(); ++j)
        {
            fraction.at(1, static_cast<int>(j) + 1) = f[j];
            glacierdyn::AddCellToBand(set, CellIndex{1, static_cast<int>(j) + 1}, 100.0 * bandOf[j] + 50.0);
        }
    }
    GlacierGrids g() { return GlacierGrids{fraction.p(), code.p()}; }
};

TEST(GlacierVolumeArea, ScalingRelationAndMinimumGlacier)
{
    EXPECT_NEAR(glacierdyn::VolumeFromArea(2.0, kC, kGamma), 73.91985461510755, 1e-10);
    const glacierdyn::AreaVolume av = glacierdyn::AreaFromVolume(73.91985461510755, kC, kGamma);
    EXPECT_NEAR(av.area, 2.0, 1e-12);
    EXPECT_NEAR(av.volume, 73.91985461510755, 1e-12);
    // at or below the minimum volume the glacier keeps 0.0543 km2 and that volume
    for (double v : {0.5190325872335131, 0.3, 0.0, -4.0})
    {
        const glacierdyn::AreaVolume m = glacierdyn::AreaFromVolume(v, kC, kGamma);
        EXPECT_DOUBLE_EQ(m.area, 0.0543) << v;
        EXPECT_NEAR(m.volume, 0.5190325872335131, 1e-12) << v;
    }
    EXPECT_NEAR(glacierdyn::CellArea(100.0, 0.5), 0.005, 1e-15);
}

TEST(GlacierVolumeArea, InitialReferenceState)
{
    // a tiny glacier starts at 0.01 km2 and its reference is the minimum glacier
    const glacierdyn::GlacierReference tiny = glacierdyn::InitialReference(0.004, kC, kGamma);
    EXPECT_DOUBLE_EQ(tiny.area, 0.01);
    EXPECT_NEAR(tiny.volume, kC * std::pow(0.01, kGamma), 1e-12);
    EXPECT_DOUBLE_EQ(tiny.referenceArea, 0.0543);
    EXPECT_NEAR(tiny.referenceVolume, 0.5190325872335131, 1e-12);
    const glacierdyn::GlacierReference big = glacierdyn::InitialReference(2.0, kC, kGamma);
    EXPECT_NEAR(big.volume, 73.91985461510755, 1e-10);
    EXPECT_NEAR(big.referenceVolume, big.volume, 1e-12);
    EXPECT_NEAR(big.referenceArea, 2.0, 1e-12);
}

TEST(GlacierVolumeArea, MassBalanceToVolumeAndCells)
{
    // 850 mm of water is 1 m of ice over half of a 100 m cell: 1 m * 0.005 km2
    EXPECT_NEAR(glacierdyn::VolumeChange(900.0, 50.0, 0.5, 100.0), 0.005, 1e-15);
    EXPECT_NEAR(glacierdyn::VolumeChange(-800.0, 50.0, 1.0, 100.0), -0.01, 1e-15);
    EXPECT_NEAR(glacierdyn::CellsToChange(0.05, 0.03, 100.0), 2.0, 1e-12);
    EXPECT_NEAR(glacierdyn::CellsToChange(0.03, 0.05, 200.0), -0.5, 1e-12);
}

TEST(GlacierBands, CellsGoToTheirElevationBand)
{
    BandSet set;
    set.lowest = 1000.0;
    set.highest = 1300.0;
    glacierdyn::BuildElevationBands(set, 3);
    ASSERT_EQ(set.bands.size(), 3u);
    EXPECT_DOUBLE_EQ(set.bands[1].lower, 1100.0);
    EXPECT_DOUBLE_EQ(set.bands[1].upper, 1200.0);
    EXPECT_DOUBLE_EQ(set.bands[2].width, 100.0);
    const struct
    {
        double z;
        size_t band;
    } cases[] = {{1000.0, 0}, {900.0, 0}, {1150.0, 1}, {1200.0, 2}, {1300.0, 2}, {1350.0, 2}};
    for (const auto& c : cases)
    {
        const size_t before = set.bands[c.band].cells.size();
        EXPECT_TRUE(glacierdyn::AddCellToBand(set, CellIndex{1, 1}, c.z)) << c.z;
        EXPECT_EQ(set.bands[c.band].cells.size(), before + 1) << c.z;
    }
    EXPECT_EQ(set.cellsInBands, 6);
    glacierdyn::ClearBands(set);
    EXPECT_EQ(set.cellsInBands, 0);
    EXPECT_TRUE(set.bands[0].cells.empty());

    // bands of zero width: at or below go to band 0, above to the last band
    BandSet flat;
    flat.lowest = flat.highest = 500.0;
    glacierdyn::BuildElevationBands(flat, 2);
    EXPECT_TRUE(glacierdyn::AddCellToBand(flat, CellIndex{1, 1}, 500.0));
    EXPECT_TRUE(glacierdyn::AddCellToBand(flat, CellIndex{1, 2}, 700.0));
    EXPECT_EQ(flat.bands[0].cells.size(), 1u);
    EXPECT_EQ(flat.bands[1].cells.size(), 1u);
}

TEST(GlacierAreaChange, FractionPerPassWeightsLowBands)
{
    // band 0: three cells below 1; band 1: one full cell and one at 0.2
    RowGlacier gl({0.5, 0.5, 0.5, 1.0, 0.2}, {0, 0, 0, 1, 1}, 2, 1);
    // 1*3*2 (extra weight) + 3*2 + 1*1 = 13
    EXPECT_NEAR(glacierdyn::ChangeFractionPerPass(gl.set, gl.g(), 2.0), 2.0 / 13.0, 1e-15);
    EXPECT_EQ(gl.set.bands[1].flags[0], 1);  // the full cell cannot grow
    EXPECT_EQ(gl.set.bands[1].flags[1], 0);
    EXPECT_DOUBLE_EQ(glacierdyn::ChangeFractionPerPass(gl.set, gl.g(), 0.0), 0.0);
}

TEST(GlacierAreaChange, BandSpreadsWhatFullAndEmptyCellsCannotTake)
{
    RowGlacier grow({0.9, 0.5, 0.2}, {0, 0, 0}, 1, 0);
    const glacierdyn::BandChange g = glacierdyn::ChangeBandCells(grow.set.bands[0], grow.g(), 0.3);
    EXPECT_NEAR(g.remainder, 0.0, 1e-12);
    EXPECT_EQ(g.passes, 2);
    EXPECT_DOUBLE_EQ(grow.fraction.at(1, 1), 1.0);
    EXPECT_NEAR(grow.fraction.at(1, 2), 0.9, 1e-12);
    EXPECT_NEAR(grow.fraction.at(1, 3), 0.6, 1e-12);

    RowGlacier shrink({0.1, 0.6}, {0, 0}, 1, 0);
    const glacierdyn::BandChange s = glacierdyn::ChangeBandCells(shrink.set.bands[0], shrink.g(), -0.3);
    EXPECT_NEAR(s.remainder, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(shrink.fraction.at(1, 1), 0.0);
    EXPECT_DOUBLE_EQ(shrink.code.at(1, 1), -9999.0);  // the emptied cell leaves the glacier
    EXPECT_NEAR(shrink.fraction.at(1, 2), 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(shrink.code.at(1, 2), 5.0);

    // more than the band holds: the remainder comes back
    RowGlacier full({0.8, 0.9}, {0, 0}, 1, 0);
    const glacierdyn::BandChange f = glacierdyn::ChangeBandCells(full.set.bands[0], full.g(), 0.5);
    EXPECT_NEAR(f.remainder, 0.7, 1e-12);
    EXPECT_DOUBLE_EQ(full.fraction.Sum(), 2.0);
}

TEST(GlacierAreaChange, AllocationBalanceAndConvergence)
{
    const struct
    {
        double F;
        bool placedInOnePass;
    } cases[] = {{1.5, true}, {-1.2, true}, {0.3, true}, {-2.9, false}};
    for (const auto& c : cases)
    {
        RowGlacier gl({0.3, 0.6, 0.9, 0.5, 0.4, 1.0, 0.7}, {0, 0, 1, 1, 2, 2, 2}, 3, 1);
        const double before = gl.fraction.Sum();
        int rebuilds = 0;
        const glacierdyn::AllocationResult r =
            glacierdyn::AllocateAreaChange(gl.set, gl.g(), c.F, [&](double) { ++rebuilds; });
        // the placed fraction is the requested area change, cell fractions stay in [0, 1]
        EXPECT_NEAR(gl.fraction.Sum() - before, c.F, 1e-5) << c.F;
        EXPECT_LE(std::fabs(r.remaining), 1e-5) << c.F;
        EXPECT_FALSE(r.tooManyPasses) << c.F;
        if (c.placedInOnePass)
        {
            EXPECT_EQ(rebuilds, 0) << c.F;
        }
        for (int j = 1; j <= 7; ++j)
        {
            EXPECT_GE(gl.fraction.at(1, j), 0.0);
            EXPECT_LE(gl.fraction.at(1, j), 1.0);
        }
    }
    // growth goes mostly to the lowest band
    RowGlacier gl({0.2, 0.2}, {0, 2}, 3, 0);
    glacierdyn::AllocateAreaChange(gl.set, gl.g(), 0.4, [](double) {});
    EXPECT_GT(gl.fraction.at(1, 1) - 0.2, 2.0 * (gl.fraction.at(1, 2) - 0.2));
}

TEST(GlacierAreaChange, FullGlacierGrowsThroughRebuild)
{
    // every cell full: the rebuild adds an empty neighbour to the bands, which then takes the growth
    RowGlacier gl({1.0, 1.0, 0.0}, {0, 0, 0}, 1, 0);
    gl.set.bands[0].cells.pop_back();
    gl.set.bands[0].flags.pop_back();
    std::vector<double> seen;
    const glacierdyn::AllocationResult r =
        glacierdyn::AllocateAreaChange(gl.set, gl.g(), 0.4,
                                       [&](double F)
                                       {
                                           seen.push_back(F);
                                           glacierdyn::ClearBands(gl.set);
                                           glacierdyn::AddCellToBand(gl.set, CellIndex{1, 3}, 50.0);
                                       });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0], 0.4);
    EXPECT_EQ(r.passes, 2);
    EXPECT_NEAR(gl.fraction.at(1, 3), 0.4, 1e-12);

    // nothing can take it: the pass limit ends the update, cells unchanged
    RowGlacier stuck({1.0, 1.0}, {0, 0}, 1, 0);
    int rebuilds = 0;
    const glacierdyn::AllocationResult s =
        glacierdyn::AllocateAreaChange(stuck.set, stuck.g(), 0.4, [&](double) { ++rebuilds; });
    EXPECT_TRUE(s.tooManyPasses);
    EXPECT_EQ(s.passes, 31);
    EXPECT_EQ(rebuilds, 31);
    EXPECT_DOUBLE_EQ(stuck.fraction.Sum(), 2.0);

    // no change requested: nothing happens
    RowGlacier none({0.5}, {0}, 1, 0);
    const glacierdyn::AllocationResult z =
        glacierdyn::AllocateAreaChange(none.set, none.g(), 0.0, [](double) {});
    EXPECT_EQ(z.passes, 0);
    EXPECT_DOUBLE_EQ(none.fraction.at(1, 1), 0.5);
}

double CellWater(const glacierdyn::YearEndCell& c, const double* firn)
{
    return c.fraction * (c.glacierTotal + firn[0]) + (1.0 - c.fraction) * c.snowTotal;
}

TEST(GlacierYearEnd, SnowBecomesFirnBalance)
{
    glacierdyn::YearEndParameters p;
    glacierdyn::YearEndCell c;
    c.fraction = 0.5;
    c.code = 7.0;
    c.snowTotal = 1500.0;
    c.snowSolid = 1200.0;
    c.snowLiquid = 300.0;
    c.glacierTotal = c.glacierSolid = 200.0;
    c.massBalance = -40.0;
    double firn[4] = {180.0, 100.0, 50.0, 30.0};
    const double before = CellWater(c, firn);
    const glacierdyn::YearEndResult r = glacierdyn::YearEndSnowToFirn(p, c, firn, 3);
    EXPECT_DOUBLE_EQ(r.movedSnow, 500.0);
    EXPECT_FALSE(r.newGlacierCell);
    EXPECT_DOUBLE_EQ(c.snowTotal, 1000.0);
    EXPECT_DOUBLE_EQ(c.snowSolid, 800.0);
    EXPECT_DOUBLE_EQ(c.snowLiquid, 200.0);
    EXPECT_DOUBLE_EQ(c.massBalance, 460.0);
    EXPECT_DOUBLE_EQ(c.codeOld, 7.0);
    EXPECT_DOUBLE_EQ(firn[1], 700.0);
    EXPECT_DOUBLE_EQ(firn[2], 100.0);
    EXPECT_DOUBLE_EQ(firn[3], 50.0);
    EXPECT_DOUBLE_EQ(firn[0], 850.0);
    EXPECT_DOUBLE_EQ(c.glacierTotal, 0.0);
    // the deepest firn layer (30 mm over half the cell) becomes ice; the rest of the water stays
    EXPECT_NEAR(before - CellWater(c, firn) - 0.5 * 30.0, 0.0, 1e-9);
}

TEST(GlacierYearEnd, SnowRichCellStartsGlacierBalance)
{
    glacierdyn::YearEndParameters p;
    glacierdyn::YearEndCell c;
    c.snowTotal = 1600.0;
    c.snowSolid = 1200.0;
    c.snowLiquid = 400.0;
    double firn[3] = {0.0, 0.0, 0.0};
    const double before = CellWater(c, firn);
    const glacierdyn::YearEndResult r = glacierdyn::YearEndSnowToFirn(p, c, firn, 2);
    EXPECT_TRUE(r.newGlacierCell);
    EXPECT_DOUBLE_EQ(r.movedSnow, 600.0);
    EXPECT_DOUBLE_EQ(c.code, -1.0);
    EXPECT_DOUBLE_EQ(c.fraction, 0.25);
    EXPECT_DOUBLE_EQ(c.fractionOld, 0.25);
    EXPECT_DOUBLE_EQ(c.snowTotal, 1000.0);
    EXPECT_DOUBLE_EQ(c.snowSolid, 750.0);
    EXPECT_DOUBLE_EQ(firn[1], 3400.0);
    EXPECT_DOUBLE_EQ(firn[2], 0.0);
    EXPECT_DOUBLE_EQ(firn[0], 3400.0);
    EXPECT_DOUBLE_EQ(c.massBalance, 3400.0);
    EXPECT_DOUBLE_EQ(c.oldMassBalance, 3400.0);
    EXPECT_NEAR(CellWater(c, firn) - before, 0.0, 1e-9);

    // a cell below the threshold stays as it is
    glacierdyn::YearEndCell poor;
    poor.snowTotal = poor.snowSolid = 1000.0;
    EXPECT_FALSE(glacierdyn::YearEndSnowToFirn(p, poor, firn, 2).newGlacierCell);
    EXPECT_DOUBLE_EQ(poor.fraction, 0.0);
    EXPECT_DOUBLE_EQ(poor.snowTotal, 1000.0);
}

TEST(GlacierYearEnd, FullCellAndSingleFirnLevel)
{
    glacierdyn::YearEndParameters p;
    glacierdyn::YearEndCell c;
    c.fraction = 1.0;
    c.code = 3.0;
    c.snowTotal = c.snowSolid = 50.0;
    c.glacierTotal = 120.0;
    double firn[2] = {400.0, 400.0};
    glacierdyn::YearEndSnowToFirn(p, c, firn, 1);
    EXPECT_DOUBLE_EQ(c.snowTotal, 0.0);
    EXPECT_DOUBLE_EQ(firn[1], 120.0);  // one level: replaced by the year's snow
    EXPECT_DOUBLE_EQ(firn[0], 120.0);

    // without on-glacier snow storages the cell's own snow becomes firn
    p.hasGlacierSnow = false;
    glacierdyn::YearEndCell d;
    d.fraction = 0.4;
    d.snowTotal = d.snowSolid = 1300.0;
    double firn2[3] = {10.0, 10.0, 0.0};
    const glacierdyn::YearEndResult r = glacierdyn::YearEndSnowToFirn(p, d, firn2, 2);
    EXPECT_DOUBLE_EQ(r.movedSnow, 0.0);
    EXPECT_DOUBLE_EQ(firn2[1], 1300.0);
    EXPECT_DOUBLE_EQ(firn2[2], 10.0);
    EXPECT_DOUBLE_EQ(firn2[0], 1310.0);
    EXPECT_DOUBLE_EQ(d.snowTotal, 0.0);
}

// A cell that came to the glacier without a firn stack (nodata levels):
// its firn is the year's snow alone, and the shifted nodata levels hold none.
TEST(GlacierYearEnd, LevelsWithoutFirnAddNothingToTheFirnTotal)
{
    glacierdyn::YearEndParameters p;
    glacierdyn::YearEndCell c;
    c.fraction = 0.6;
    c.code = 2.0;
    c.glacierTotal = c.glacierSolid = 250.0;
    double firn[4] = {-9999.0, -9999.0, -9999.0, -9999.0};
    glacierdyn::YearEndSnowToFirn(p, c, firn, 3);
    EXPECT_DOUBLE_EQ(firn[1], 250.0);
    EXPECT_DOUBLE_EQ(firn[0], 250.0);
    // one more year: 80 mm of new snow above the 250 mm layer
    c.glacierTotal = c.glacierSolid = 80.0;
    glacierdyn::YearEndSnowToFirn(p, c, firn, 3);
    EXPECT_DOUBLE_EQ(firn[1], 80.0);
    EXPECT_DOUBLE_EQ(firn[2], 250.0);
    EXPECT_DOUBLE_EQ(firn[0], 330.0);
}

TEST(GlacierNewCode, NeighbourOfSameSubbasinElseNextCode)
{
    Grid code(3, 3, -9999.0);
    Grid sub(3, 3, 1.0);
    sub.at(1, 2) = 2.0;
    code.at(1, 2) = 4.0;  // coded neighbour above, but in another subbasin
    EXPECT_EQ(glacierdyn::JoiningGlacierCode(code.p(), sub.p(), 3, 3, 2, 2, 6), 7);
    EXPECT_EQ(glacierdyn::JoiningGlacierCode(code.p(), sub.p(), 3, 3, 2, 2, 0), 1);
    code.at(3, 1) = 9.0;  // below-left diagonal, same subbasin
    EXPECT_EQ(glacierdyn::JoiningGlacierCode(code.p(), sub.p(), 3, 3, 2, 2, 6), 9);
    code.at(2, 1) = 2.0;  // left comes before the diagonals
    EXPECT_EQ(glacierdyn::JoiningGlacierCode(code.p(), sub.p(), 3, 3, 2, 2, 6), 2);
    // corner cell: only neighbours inside the grid count
    EXPECT_EQ(glacierdyn::JoiningGlacierCode(code.p(), sub.p(), 3, 3, 3, 3, 6), 7);
}
}  // namespace
