// The glacier list of a dynamic glacier run on a small valley: set-up from the
// glacier grids, the yearly area update (shrinking to the smallest glacier,
// growing into neighbour cells, new glaciers from marked cells) and the mass
// balance of lost area spread over the remaining cells.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "surface/glacierlist.h"
#include "surface_test_helpers.h"

namespace
{
using surfacetest::ND;

struct Layer
{
    std::vector<double> data;
    std::vector<double*> rows;
    Layer(int nrows, int ncols, double v) : data(static_cast<size_t>((nrows + 1) * (ncols + 1)), v)
    {
        for (int r = 0; r <= nrows; ++r) rows.push_back(data.data() + r * (ncols + 1));
    }
};

// A 5 x 5 valley of 100 m cells (0.01 km2 each), subbasin 1, elevation rising
// with the row; glacier 1 covers rows 4-5, columns 2-4 (6 full cells).
struct Valley
{
    static constexpr int n = 5;
    static constexpr int levels = 2;
    Layer fraction{n, n, 0.0}, code{n, n, ND}, fractionOld{n, n, 0.0}, codeOld{n, n, ND},
        firnTotal{n, n, 0.0}, mb{n, n, 0.0}, oldMb{n, n, 0.0}, subbasin{n, n, 1.0}, elevation{n, n, 0.0};
    std::vector<double> firnData =
        std::vector<double>(static_cast<size_t>((n + 1) * (n + 1) * (levels + 1)), 0.0);
    std::vector<double*> firnCells;
    std::vector<double**> firnRows;
    glacierdyn::GlacierSettings settings;
    glacierdyn::GlacierList list;
    std::vector<std::string> debug, warnings;

    Valley()
    {
        for (int r = 0; r <= n; ++r)
            for (int c = 0; c <= n; ++c)
                firnCells.push_back(firnData.data() + static_cast<size_t>((r * (n + 1) + c) * (levels + 1)));
        for (int r = 0; r <= n; ++r) firnRows.push_back(firnCells.data() + r * (n + 1));
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) elevation.rows[r][c] = 3000.0 - 100.0 * r + c;
        for (int r = 4; r <= 5; ++r)
            for (int c = 2; c <= 4; ++c) Set(r, c, 1.0, 1.0);
        settings.VAscaling = 28.5;
        settings.VAexponent = 1.375;
        settings.numElevBands = 2;
        settings.extraWeightFactorBand0 = 1;
        settings.relSizeNewGlacier = 0.25;
    }
    void Set(int r, int c, double f, double code_)
    {
        fraction.rows[r][c] = fractionOld.rows[r][c] = f;
        code.rows[r][c] = codeOld.rows[r][c] = code_;
    }
    glacierdyn::GlacierField Field()
    {
        glacierdyn::GlacierField f;
        f.nrows = f.ncols = n;
        f.cellsize = 100.0;
        f.nodata = ND;
        f.fraction = fraction.rows.data();
        f.code = code.rows.data();
        f.fractionOld = fractionOld.rows.data();
        f.codeOld = codeOld.rows.data();
        f.firnTotal = firnTotal.rows.data();
        f.firn = firnRows.data();
        f.firnLevels = levels;
        f.massBalance = mb.rows.data();
        f.oldMassBalance = oldMb.rows.data();
        f.subbasin = subbasin.rows.data();
        f.elevation = elevation.rows.data();
        return f;
    }
    int Build()
    {
        std::string message;
        return list.Build(Field(), settings, message);
    }
    void Update()
    {
        list.AreaUpdate(
            Field(), [&](const std::string& m) { debug.push_back(m); },
            [&](const std::string& m) { warnings.push_back(m); });
    }
    double FractionSum(double ofCode)
    {
        double s = 0.0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                if (code.rows[r][c] == ofCode) s += fraction.rows[r][c];
        return s;
    }
    void SetMassBalance(double v)
    {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                if (fraction.rows[r][c] > 0.0) mb.rows[r][c] = v;
    }
};

TEST(GlacierList, SetUpFromTheGlacierGrids)
{
    Valley v;
    ASSERT_EQ(v.Build(), 0);
    ASSERT_EQ(v.list.Records().size(), 1u);
    const glacierdyn::GlacierRecord& g = v.list.Records()[0];
    EXPECT_EQ(g.code, 1);
    EXPECT_EQ(g.count, 6);
    EXPECT_NEAR(g.area, 0.06, 1e-12);
    EXPECT_NEAR(g.volume, 28.5 * std::pow(0.06, 1.375), 1e-12);
    EXPECT_NEAR(g.referenceArea, 0.06, 1e-12);
    EXPECT_DOUBLE_EQ(g.bands.lowest, 2502.0);
    EXPECT_DOUBLE_EQ(g.bands.highest, 2604.0);
    ASSERT_EQ(g.bands.bands.size(), 2u);
    // every cell but (5,3) borders a cell of another code; (5,3) lies on the grid's edge
    EXPECT_EQ(g.bands.cellsInBands, 5);
}

TEST(GlacierList, WithoutElevationModelOneBandTakesTheCells)
{
    Valley v;
    glacierdyn::GlacierField f = v.Field();
    f.elevation = nullptr;
    std::string message;
    ASSERT_EQ(v.list.Build(f, v.settings, message), 0);
    EXPECT_EQ(v.list.Records()[0].bands.cellsInBands, 5);
    EXPECT_EQ(v.list.Records()[0].bands.bands[0].cells.size(), 5u);
}

TEST(GlacierList, GlacierInTwoSubbasinsStops)
{
    Valley v;
    v.subbasin.rows[5][4] = 2.0;
    std::string message;
    EXPECT_EQ(v.list.Build(v.Field(), v.settings, message), 84);
    EXPECT_NE(
        message.find("glacier 1 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\n"
                     "whereas the cell in row 5 and col 4 belongs to subbasin 2."),
        std::string::npos)
        << message;
}

TEST(GlacierList, UnchangedVolumeChangesNoCell)
{
    Valley v;
    ASSERT_EQ(v.Build(), 0);
    const std::vector<double> before = v.fraction.data;
    v.Update();
    EXPECT_EQ(v.fraction.data, before);
    for (const std::string& m : v.debug) EXPECT_EQ(m.find("number of cells"), std::string::npos);
    EXPECT_TRUE(v.warnings.empty());
}

TEST(GlacierList, MeltingGlacierShrinksToTheSmallestGlacier)
{
    Valley v;
    ASSERT_EQ(v.Build(), 0);
    v.SetMassBalance(-50000.0);
    v.Update();
    const glacierdyn::GlacierRecord& g = v.list.Records()[0];
    EXPECT_DOUBLE_EQ(g.volume, 28.5 * std::pow(0.0543, 1.375));
    EXPECT_NEAR(g.referenceVolume, 0.5190325872335131, 1e-12);
    // 0.0543 km2 is 5.43 cells of 0.01 km2
    EXPECT_NEAR(v.FractionSum(1.0), 5.43, 1e-5);
    EXPECT_TRUE(v.warnings.empty());
}

TEST(GlacierList, GrowingGlacierTakesNeighbourCells)
{
    Valley v;
    ASSERT_EQ(v.Build(), 0);
    // 850 mm of water is 1 m of ice over 0.06 km2: V = V0 + 0.06 m km2
    v.SetMassBalance(850.0);
    v.Update();
    const double V = 28.5 * std::pow(0.06, 1.375) + 0.06;
    const double A = std::pow(V / 28.5, 1.0 / 1.375);
    EXPECT_NEAR(v.list.Records()[0].volume, V, 1e-12);
    EXPECT_NEAR(v.FractionSum(1.0), 100.0 * A, 1e-5);
    // the growth went into cells next to the full glacier cells
    EXPECT_GT(v.FractionSum(1.0), 6.0);
    EXPECT_DOUBLE_EQ(v.fraction.rows[4][2], 1.0);
    EXPECT_GT(v.fraction.rows[3][2] + v.fraction.rows[3][3] + v.fraction.rows[3][4] + v.fraction.rows[4][1] +
                  v.fraction.rows[5][1] + v.fraction.rows[4][5] + v.fraction.rows[5][5],
              0.0);
}

// The year after a growth that needed a rebuild of the bands: the mass
// balance of the year is 0, so the volume and with it the area stay, and no
// cell changes. The growth itself reports its passes.
TEST(GlacierList, ReferenceAreaAfterARebuildFollowsTheVolume)
{
    Valley v;
    ASSERT_EQ(v.Build(), 0);
    v.SetMassBalance(850.0);
    v.Update();
    const double V = 28.5 * std::pow(0.06, 1.375) + 0.06;
    const double A = std::pow(V / 28.5, 1.0 / 1.375);
    const glacierdyn::GlacierRecord& g = v.list.Records()[0];
    EXPECT_NEAR(g.referenceVolume, V, 1e-12);
    EXPECT_NEAR(g.referenceArea, A, 1e-12);
    EXPECT_NEAR(g.area, A, 1e-12);
    bool reported = false;
    for (const std::string& m : v.debug)
        if (m.find("number of cells to add: \t") == 0 &&
            m.find("\nnumber of changeable cells: \t") != std::string::npos &&
            m.find("\nfraction of cells to add per iteration: \t") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);

    // the evaluation's end: the balance of the year becomes the reference
    for (int r = 1; r <= Valley::n; ++r)
        for (int c = 1; c <= Valley::n; ++c)
        {
            v.oldMb.rows[r][c] = v.mb.rows[r][c];
            v.fractionOld.rows[r][c] = v.fraction.rows[r][c];
        }
    const std::vector<double> before = v.fraction.data;
    v.debug.clear();
    v.Update();
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(v.fraction.data[i], before[i], 1e-9) << i;
    EXPECT_NEAR(v.FractionSum(1.0), 100.0 * A, 1e-5);
    EXPECT_NEAR(v.list.Records()[0].referenceArea, A, 1e-12);
    for (const std::string& m : v.debug) EXPECT_EQ(m.find("number of cells"), std::string::npos) << m;
}

// Codes of the grid that name no glacier of the list (0, or a code whose
// cells had no glacier at set-up) are no glaciers: the update leaves them.
TEST(GlacierList, CodesOutsideTheGlacierListAreNoGlaciers)
{
    Valley v;
    for (int c = 1; c <= Valley::n; ++c) v.Set(1, c, 0.0, 0.0);
    v.Set(2, 1, 0.0, 7.0);
    ASSERT_EQ(v.Build(), 0);
    v.Update();
    ASSERT_EQ(v.list.Records().size(), 1u);
    for (int c = 1; c <= Valley::n; ++c)
    {
        EXPECT_DOUBLE_EQ(v.fraction.rows[1][c], 0.0) << c;
        EXPECT_DOUBLE_EQ(v.code.rows[1][c], 0.0) << c;
    }
    EXPECT_DOUBLE_EQ(v.fraction.rows[2][1], 0.0);
    EXPECT_DOUBLE_EQ(v.code.rows[2][1], 7.0);
    EXPECT_NEAR(v.FractionSum(1.0), 6.0, 1e-9);
}

TEST(GlacierList, MarkedCellStartsNewGlacier)
{
    Valley v;
    v.subbasin.rows[1][1] = v.subbasin.rows[1][2] = v.subbasin.rows[2][1] = 2.0;
    v.Set(1, 2, 1.0, 3.0);  // glacier 3 in subbasin 2
    ASSERT_EQ(v.Build(), 0);
    v.code.rows[2][3] = -1.0;  // the coded diagonal neighbour (1,2) lies in another subbasin
    v.fraction.rows[2][3] = ND;
    v.Update();
    ASSERT_EQ(v.list.Records().size(), 3u);
    EXPECT_EQ(v.list.Records()[2].code, 4);
    EXPECT_DOUBLE_EQ(v.code.rows[2][3], 4.0);
    EXPECT_DOUBLE_EQ(v.codeOld.rows[2][3], 4.0);
    // it enters with 0.25 of the cell and grows at once towards the smallest glacier (5.43 cells):
    // its cell fills and its neighbours of the same subbasin join it
    EXPECT_DOUBLE_EQ(v.fraction.rows[2][3], 1.0);
    EXPECT_GT(v.FractionSum(4.0), 1.0);
    EXPECT_LE(v.FractionSum(4.0), 5.43 + 1e-5);
    EXPECT_DOUBLE_EQ(v.code.rows[2][1], ND);  // another subbasin
}

TEST(GlacierList, RedistributedMassBalanceBalance)
{
    Valley v;
    ASSERT_EQ(v.Build(), 0);
    // last year's fractions and mass balance; two cells lost area, one left the glacier
    const double mbv[6] = {-300.0, -500.0, -200.0, 100.0, -800.0, -400.0};
    int k = 0;
    for (int r = 4; r <= 5; ++r)
        for (int c = 2; c <= 4; ++c) v.mb.rows[r][c] = mbv[k++];
    v.fraction.rows[4][2] = 0.4;
    v.fraction.rows[5][3] = 0.0;
    v.code.rows[5][3] = ND;
    double before = 0.0;
    for (int r = 4; r <= 5; ++r)
        for (int c = 2; c <= 4; ++c) before += v.mb.rows[r][c] * v.fractionOld.rows[r][c];
    v.list.RedistributeMassBalance(v.Field(), -1);
    double after = 0.0;
    for (int r = 4; r <= 5; ++r)
        for (int c = 2; c <= 4; ++c)
            if (v.code.rows[r][c] == 1.0) after += v.mb.rows[r][c] * v.fraction.rows[r][c];
    EXPECT_NEAR(after - before, 0.0, 1e-9);
    // lost: 0.6 * -300 + 1 * -800 = -980 over 4.4 remaining fractions
    EXPECT_NEAR(v.list.Records()[0].massPerFraction, -980.0 / 4.4, 1e-12);
    EXPECT_NEAR(v.mb.rows[4][3], -500.0 - 980.0 / 4.4, 1e-9);
}
}  // namespace
