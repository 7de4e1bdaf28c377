// Yearly change of a dynamic glacier: the year's snow becomes firn, the mass
// balance becomes a volume change, the volume gives the new area by
// volume-area scaling V = c A^gamma, and the area change is spread over the
// glacier's cells from the lowest elevation band up.
//
// Areas in km2, volumes in m km2, mass balance and snow in mm water
// equivalent, elevations in m. Grids are 1-based row-pointer blocks; bands keep
// the (row, column) of their cells, never pointers into the grids.
#pragma once

#include <functional>
#include <vector>

namespace glacierdyn
{
constexpr double kIceDensityFactor = 0.85;
constexpr double kMinimumArea = 0.0543;        // km2, smallest area of a glacier after an update
constexpr double kSmallestInitialArea = 0.01;  // km2, smallest area at set-up
constexpr double kCellTolerance = 1e-5;        // cells; the area change is placed when below
constexpr int kBandPasses = 5;
constexpr int kMaxUpdatePasses = 31;
constexpr double kNoGlacierCode = -9999.0;

// Area of the glacierized part of a cell, km2.
double CellArea(double cellsize, double fraction);
// c max(A, 0)^gamma.
double VolumeFromArea(double area, double c, double gamma);
// Volume of the smallest glacier, c 0.0543^gamma.
double MinimumVolume(double c, double gamma);

struct AreaVolume
{
    double area = 0.0;
    double volume = 0.0;
};
// New area of a glacier of volume V: at or below the minimum volume the
// glacier keeps the minimum area and volume, else A = (max(V, 0)/c)^(1/gamma).
AreaVolume AreaFromVolume(double volume, double c, double gamma);

// Reference state of a glacier at set-up from the area of its cells.
struct GlacierReference
{
    double area = 0.0;
    double volume = 0.0;
    double referenceArea = 0.0;
    double referenceVolume = 0.0;
};
GlacierReference InitialReference(double cellArea, double c, double gamma);

// Volume change of a glacier cell from its mass balance of the year (mm of
// water over the glacierized part): (MB - MBold)/0.85 f/1000 cellsize^2/10^6.
double VolumeChange(double massBalance, double oldMassBalance, double fraction, double cellsize);

// Signed number of whole cells to add: 10^6 (A - Aref)/cellsize^2.
double CellsToChange(double area, double referenceArea, double cellsize);

// The glacier grids the area allocation reads and writes.
struct GlacierGrids
{
    double** fraction = nullptr;  // glacierized fraction
    double** code = nullptr;      // glacier code
};

struct CellIndex
{
    int row = 0;
    int col = 0;
};

struct GlacierBand
{
    double lower = 0.0;
    double upper = 0.0;
    double width = 0.0;
    std::vector<CellIndex> cells;
    std::vector<int> flags;  // 0 changeable in the current pass, 1 not
};

// The elevation bands of one glacier.
struct BandSet
{
    double lowest = 10000.0;
    double highest = -10000.0;
    int extraWeightBand0 = 0;
    long cellsInBands = 0;
    std::vector<GlacierBand> bands;
};

// n bands of equal width between the lowest and the highest elevation, empty.
void BuildElevationBands(BandSet& set, int n);
// Puts the cell into the first band that holds its elevation (at or above the
// highest elevation: the last band; at or below the lowest: band 0). False when
// no band takes it.
bool AddCellToBand(BandSet& set, CellIndex cell, double elevation);
// Empties every band of the set.
void ClearBands(BandSet& set);

// Flags the band's cells for a change of F cells (changeable: fraction below 1
// to grow, above 0 to shrink; F = 0 changes nothing) and returns the number
// of changeable cells. A cell once flagged 1 stays flagged.
long FlagChangeableCells(GlacierBand& band, const GlacierGrids& g, double F);
// Fraction change per cell and band call for F cells: F / (extra c0 n +
// sum_i c_i (n - i)), c_i the changeable cells of band i; 0 when there are none.
double ChangeFractionPerPass(BandSet& set, const GlacierGrids& g, double F);

struct BandChange
{
    double remainder = 0.0;  // fraction the band could not take
    int passes = 0;
};
// Adds d to the fraction of each flagged cell of the band, cells clamped to
// [0, 1] (a cell reaching 0 loses its code), in up to five passes that spread
// what the clamped cells could not take.
BandChange ChangeBandCells(GlacierBand& band, const GlacierGrids& g, double d);

struct AllocationResult
{
    double remaining = 0.0;  // cells not placed
    int passes = 0;
    bool tooManyPasses = false;  // the pass limit was reached
    int exhaustedBands = 0;      // band calls that used all their passes
};
// Places F cells of area change on the glacier's bands. `rebuild` is called
// with the current F when the bands cannot take the change (no changeable
// cell, or cells left over); it rebuilds the bands (growing the glacier when F
// > 0) before the next pass.
// `report`, when given, hears of each placing pass: the cells still to add
// (negative: to remove), the changeable cells and the fraction per band call.
using PassReport = std::function<void(double F, long changeable, double perCall)>;
AllocationResult AllocateAreaChange(BandSet& set, const GlacierGrids& g, double F,
                                    const std::function<void(double)>& rebuild,
                                    const PassReport& report = PassReport());

// Year-end snow and firn of one cell.
struct YearEndParameters
{
    double maxSnowPack = 1000.0;      // mm of snow above which the rest becomes glacier
    double relSizeNewGlacier = 0.25;  // fraction of a new glacier cell
    bool hasGlacierSnow = true;       // the on-glacier snow storages exist
    double nodata = -9999.0;          // a firn level of this value holds no firn
};
struct YearEndCell
{
    double fraction = 0.0;
    double fractionOld = 0.0;
    double code = kNoGlacierCode;
    double codeOld = kNoGlacierCode;
    double snowTotal = 0.0;  // snow of the non-glacierized part
    double snowSolid = 0.0;
    double snowLiquid = 0.0;
    double glacierTotal = 0.0;  // snow on the glacierized part
    double glacierSolid = 0.0;
    double glacierLiquid = 0.0;
    double massBalance = 0.0;
    double oldMassBalance = 0.0;
};
struct YearEndResult
{
    double movedSnow = 0.0;  // E, snow moved off the non-glacierized part
    bool newGlacierCell = false;
};
// Turns the year's snow of a glacier cell into the youngest firn layer
// (firn[0] the total of the layers that hold firn, firn[1..levels] the
// layers, 1 the youngest) and makes a snow-rich cell without glacier a new
// glacier cell.
YearEndResult YearEndSnowToFirn(const YearEndParameters& p, YearEndCell& c, double* firn, int levels);

// Code of a cell that starts or joins a glacier: the first coded neighbour of
// the same subbasin (above, right, below, left, then the diagonals), else the
// largest known code + 1 (1 when no glacier is known).
int JoiningGlacierCode(double** code, double** subbasin, int nrows, int ncols, int row, int col,
                       int largestCode);
}  // namespace glacierdyn
