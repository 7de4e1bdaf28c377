// Glaciers and permafrost at the land surface: snow on a glacier cell, the
// melt of the glacier's firn and ice below it, the firn layers of a glacier,
// the three linear storages that turn the glacier melt of a subbasin into its
// runoff, and the thaw depth of permafrost ground.
//
// Everything here is pure: the snow module copies a cell's values in, calls
// the functions and copies the results back. Water in mm per step,
// temperatures in degrees Celsius, depths in m.
#pragma once

#include <string>

#include "surface/snowphys.h"

namespace glacier
{
// Glacier methods: 1 and 2 static (the grid "ice_firn" tells ice from firn),
// 11, 12 and 13 dynamic (glacierized fraction, glacier codes and a firn
// stack per cell). 1 and 11 melt by degree-day factors, 2, 12 and 13 by a
// melt factor with radiation; 13 treats the snow on the glacier with the
// snow method of the snow model.
bool IsGlacierMethod(int method);
bool IsDynamicGlacierMethod(int method);
bool UsesRadiationMelt(int method);

// Parameters of the melt on a glacier cell.
struct GlacierMeltParameters
{
    int method = 1;
    double DDFice = 0.0;   // mm per degree and day
    double DDFfirn = 0.0;  // mm per degree and day
    double DDFsnow = 0.0;  // mm per degree and day
    double MF = 0.0;       // melt factor of the radiation methods, mm per degree and day
    double T0 = 0.0;       // threshold temperature of melt
    double T0R = 0.0;      // threshold temperature rain/snow
    double transzone = 1.0;
    double CWH = 0.1;           // liquid water the snow holds, fraction of its solid water
    double stepsPerDay = 24.0;  // n
    double debrisScaling = 1.0;
};

// Forcing of one glacier cell and step.
struct GlacierForcing
{
    double T = 0.0;                    // air temperature
    double P = 0.0;                    // water input of the step
    double radiation = 0.0;            // I of the radiation methods
    double snowRadiationFactor = 0.0;  // As of the step date
    double iceRadiationFactor = 0.0;   // Ai of the step date
    double debris = 1.0;               // Dbf of the cell
};

// Dbf: the debris value of the cell when a debris grid is bound and its
// value lies above nodata + 1, else 1 (no debris grid, or a hole in it).
double DebrisFactor(const double* debris, double nodata);

// Melt rate of snow on a glacier cell for T above T0 (methods 1 and 11
// DDFsnow (T - T0)/n, 2 and 12 (MF/n + As I)(T - T0)).
double SnowMeltRate(const GlacierMeltParameters& p, const GlacierForcing& f);
// Melt rate of bare ice (debris and its scaling included) and of bare firn.
double IceMeltRate(const GlacierMeltParameters& p, const GlacierForcing& f);
double FirnMeltRate(const GlacierMeltParameters& p, const GlacierForcing& f);

// Firn layer of a new firn stack at elevation z: (z - base) * gradient, at
// least 0 (the gradient is the firn water equivalent per metre above the base
// as the firn section gives it).
double InitialFirnLayer(double z, double firnBase, double gradient);
// Fills layers 1 .. levels with the initial firn and level 0 with their sum.
void InitialFirnStack(double* layers, int levels, double z, double firnBase, double gradient);

// Takes F mm of firn from the layers 1 .. levels, top layer first (a nodata
// layer met on the way counts as empty and becomes 0); level 0 receives the sum of the
// layers. Returns the part of F that found no firn: it melts as ice.
double RemoveFirn(double* layers, int levels, double F, double nodata);

// Snow and glacier state of a glacier cell.
struct GlacierCellState
{
    double solid = 0.0;   // snow of the cell, Ssol
    double liquid = 0.0;  // Sliq
    // snow lying on the glacierized part (Sg, Lg); only with on-glacier storages
    double glacierSolid = 0.0;
    double glacierLiquid = 0.0;
    bool hasGlacierSnow = true;
};

// What a glacier cell's snow did in the step (methods 1, 2, 11, 12).
struct GlacierSnowResult
{
    double snowFraction = 0.0;       // s P
    double rainFraction = 0.0;       // (1 - s) P
    snowphys::OutflowResult cell;    // melt and outflow of the cell's snow
    double glacierSnowMelted = 0.0;  // w: melt taken from the snow on the glacier
    double snowMeltOnGlacier = 0.0;  // outflow of the snow on the glacier
};

// Precipitation into both snow storages (the phase by the thresholds alone),
// then the melt of the cell's snow when the cell held snow before the step,
// and of the snow on the glacier when the glacier held snow before the step
// (previousTotal, previousGlacierTotal), each with its outflow.
GlacierSnowResult GlacierCellSnow(const GlacierMeltParameters& p, const GlacierForcing& f,
                                  double previousTotal, double previousGlacierTotal, GlacierCellState& s);

// Ice and firn melt of a glacier cell in the step.
struct GlacierSurfaceMelt
{
    double ice = 0.0;
    double firn = 0.0;
};

// Ice and firn melt once the snow on the glacier is gone (T above T0 and no
// solid snow left on the glacier): the rate less the snow melt w of the step.
// Static methods: glacierValue 1 melts ice, 2 firn. Dynamic methods: firn
// while the cell's firn (level 0 of `firn`) is above 0, taken from the layers
// top down, and ice once it is gone or where the firn melt finds no firn.
GlacierSurfaceMelt IceAndFirnMelt(const GlacierMeltParameters& p, const GlacierForcing& f,
                                  double glacierValue, double glacierSolid, double w, double* firn,
                                  int firnLevels, double nodata);

// One step of a glacier runoff storage X with recession constant k (steps)
// and input q: X e^(-1/k) + (1 - e^(-1/k)) q. X is the storage's outflow in
// mm per step; the water it holds is StoredWater.
double GlacierStorageStep(double X, double k, double q);
// Water held by a storage of outflow X: X e^(-1/k) / (1 - e^(-1/k)).
double StoredWater(double X, double k);

// The three storages of a subbasin (mm per step over the glacierized area).
struct GlacierRunoffStorages
{
    double ice = 0.0;
    double firn = 0.0;
    double snow = 0.0;
};
// Step of the three storages with the subbasin means of ice, firn and
// snow-on-glacier melt and the subbasin's glacier share a; a share of 0
// empties them. Returns their outflow over the whole subbasin, (ice + firn
// + snow) a.
double GlacierRunoffStep(GlacierRunoffStorages& s, double kIce, double kFirn, double kSnow, double qIce,
                         double qFirn, double qSnow, double share);

// Name of the snow-melt-on-glacier statistics of the static methods, made
// from the total glacier melt statistics' name: "_qsgl_" before the last "."
// of the file name, or at the end when the file name has no "." (a "." in a
// directory part does not count).
std::string SnowOnGlacierStatisticsName(const std::string& totalMeltName);

// Permafrost: thaw depth = coefficient * sqrt(snow-free days).
struct PermafrostParameters
{
    double minSnowAgeRefreeze = 0.0;  // days of snow cover that refreeze the ground
    double maxSweSnowFree = 0.0;      // mm of snow up to which the cell counts as snow-free
};
struct PermafrostCell
{
    double snowFreeDays = 0.0;
    double snowCoverDays = 0.0;
    double thawDepth = 0.0;  // m
    double rootDepth = 0.0;  // m, root depth of the top land-use layer
};
// One step of a cell with snow water equivalent `swe` and thaw coefficient
// `alpha`; the root depth is cut to the thaw depth.
void PermafrostStep(const PermafrostParameters& p, double swe, double alpha, double stepsPerDay,
                    PermafrostCell& c);
}  // namespace glacier
