// Soil heat and frozen soil in the soil column: conduction of heat through
// the column's levels (snow levels at indices <= 0, soil layers 1..NL) with
// the latent heat of freezing and thawing taken as an apparent heat capacity,
//
//     C_k d_k dT_k/dt = F_k - F_(k-1),   F_k = -lambda_k (T_k - T_(k+1)) / ((d_k + d_(k+1)) / 2),
//     C = theta rho_w (L c_w + (1 - L) c_i(T)) + rho_dry c_dry + rho_w L_f (theta - theta_r) dL/dT,
//
// with T the temperature [degC], L the liquid-water fraction of the layer's
// water, F the conductive heat flux across the lower boundary of a level
// [W/m2, positive upward], lambda the thermal conductivity [W/m/K] and C the
// volumetric heat capacity [J/m3/K]. The surface is held at the air (or snow
// surface) temperature through half the top level, the bottom at the lower
// boundary temperature through half the bottom layer. Two schemes advance T:
// an explicit one with a bound that keeps every level between its neighbours,
// and an implicit one (a tridiagonal system), optionally with the heat carried
// by the infiltrating water.
//
// Every function works on the arrays of one `SoilColumn` over the index range
// top + 1 .. NL (c.top and c.layers), so that snow levels above the soil take
// part with the same code; the property functions take the table entry whose
// levels they fill (the soil type for layers 1..NL, the snow property entry
// for the snow levels) and its offset in the column. Nothing here allocates:
// the arrays are the column's per-thread scratch.
#pragma once

#include "soil/soilcolumn.h"
#include "soil/unsatcfg.h"

class soil_entry;

constexpr double kHeatNodata = -9999.0;
// Volumetric heat capacity of water used for the heat carried by macropore water, J/m3/K.
constexpr double kWaterHeatCapacity = 4187000.0;

// One cell's inputs to the heat model of a step (all temperatures in degC).
struct HeatCellInput
{
    const HeatTransferSettings* settings = nullptr;  // borrowed, [heat_transfer]
    double airTemperature = 0.0;                     // "temperature"
    double lowerTemperature = 0.0;                   // "T_Lower_Boundary_Condition"
    bool lowerHeatFlux = false;                      // "HeatFlux_Lower_Boundary_Condition" exists
    double lowerHeatFluxValue = 0.0;                 // its value, W/m2 (upward into the column)
    double nFactor = 1.0;                            // n-factor of the surface (ResolveNFactor)
    // infiltrating water is at 0 degC under snow ("snowstorage_solid" > 0)
    bool snowOnGround = false;
    // layered snow surface: the snow model's energy balance of the cell
    bool layeredSnow = false;          // the layered snow model is on
    double* energyBalance = nullptr;   // "EnergyBalance", W/m2 (null: absent); the cap is written back
    double surfaceTemperatureK = 0.0;  // "surftemp", K
    const soil_entry* snow = nullptr;  // snow property entry of the snow levels (null: none)
    int snowOffset = 0;                // column index of the entry's level 0 (-NS)
    const double* freezingTemperature = nullptr;  // per soil layer 1..NL (FreezingTemperatures)
    bool groundwaterModel = false;                // report frozen layers in the groundwater
};

// What the heat model reports of a cell after the step.
struct HeatCellOutput
{
    double thawDepth = 0.0;          // "ThawDepthTMod", m (negative below the surface)
    double frozenInGroundwater = 0;  // "frozenSoilInGroundwater", m
};

// Surface condition of a heat sub-step.
struct HeatSurface
{
    double temperature = 0.0;  // Ts, degC (kHeatNodata: use n-factor x air temperature)
    double nFactor = 1.0;      // n-factor applied with it
};

// n-factor of the surface: the land use's dated n-factor when above -9999,
// else its nf_freezing (air below 0) or nf_thawing, else the section's
// dTModNFactorFreezing or dTModNFactorThawing.
double ResolveNFactor(double dated, double nfFreezing, double nfThawing, double airTemperature,
                      const HeatTransferSettings& h);

// ---- layer properties ----------------------------------------------------------

// Thermal conductivity of the entry's levels offset+1 .. offset+n that lie
// below the top (levels at or above the top get -9999), from the porosity
// theta_s, the dry conductivity of the entry's layer, theta and L (geometric
// mean of solids, water, ice; air adds 0.0262 per unit air fraction).
void ThermalConductivity(SoilColumn& c, const soil_entry& entry, int offset, const HeatTransferSettings& h);
// Replaces dL/dT of the levels from..to by the latent term
// rho_w L_f (theta - theta_r) dL/dT (0 where theta <= theta_r).
void LatentHeatCapacity(SoilColumn& c, int from, int to, const HeatTransferSettings& h);
// L, dL/dT, lambda, the latent term and C of the entry's levels below the top.
void LayerHeatProperties(SoilColumn& c, const soil_entry& entry, int offset, const HeatTransferSettings& h);
// L and dL/dT of the entry's levels at their present temperatures (after the
// heat sub-steps of a soil sub-step, for the split of the snow levels' water).
void LiquidFractionAtTemperature(SoilColumn& c, const soil_entry& entry, int offset);

// ---- surface -------------------------------------------------------------------

// Surface temperature and n-factor of a heat sub-step: the air temperature
// with the cell's n-factor, or, on a layered snow pack with an energy
// balance, the snow surface or a temperature derived from the energy flux.
// intervalMinutes: the model step (caps the energy flux of a one-level pack).
HeatSurface SurfaceCondition(const SoilColumn& c, const HeatCellInput& in, double intervalMinutes);

// ---- explicit scheme -----------------------------------------------------------

// Conductive fluxes F[top..NL]: the surface through half the top level (to
// Ts, or n-factor x air temperature when Ts is nodata), the levels with the
// conductivity of the upper one, the bottom to the lower temperature.
void HeatFluxes(SoilColumn& c, double lowerTemperature, double airTemperature, double nFactor, double ts);
// dT[k] = dt (F[k] - F[k-1]) / (C[k] d[k]) for top+1..NL, dt in whole seconds.
void TemperatureChange(SoilColumn& c, double dtWholeSeconds);
// T' += dT from the bottom up; with `limit` the new value is bounded by the
// neighbours' temperatures according to the flux directions; then T = T'.
void LimitTemperature(SoilColumn& c, double lowerTemperature, double airTemperature, double ts, bool limit);

// ---- implicit scheme -----------------------------------------------------------

// Backward-Euler conduction step of length dt [s] for top+1..NL (tridiagonal,
// solved by elimination), the surface at `surfaceTemperature` through half
// the top level and the bottom at `lowerTemperature` through half the bottom
// layer. With `macroporeHeat` each level that received macropore water
// (c.macroporeInflow, m/s) takes up heat from it at `waterTemperature` (the
// bottom layer at the lower temperature). Writes T and T'.
void SolveHeatImplicit(SoilColumn& c, double dt, double surfaceTemperature, double lowerTemperature,
                       bool macroporeHeat, double waterTemperature);

// ---- sub-steps -----------------------------------------------------------------

// One heat sub-step of length dt [s] of the cell: properties (soil layers and,
// with snow levels, the snow entry), the surface, then the explicit scheme
// (method <= 10) or the implicit one (method > 10; from 12 on with the heat of
// the infiltrating water).
void HeatSubStep(SoilColumn& c, const soil_entry& soil, const HeatCellInput& in, double intervalMinutes,
                 double dt);
// The preparation of a driver sub-step (intervalMinutes / driverSubSteps):
// properties and the explicit change over the sub-step (unbounded, not
// applied); returns the number H >= 1 of heat sub-steps dividing the driver
// sub-step for which neither a step longer than the shortest step with a
// top-level change above a quarter of the air-soil difference times H, nor a
// step longer than the longest step remains. Leaves L and dL/dT filled.
// With the explicit scheme (method <= 10) H is raised until the heat
// sub-step lies within the stability limit of every layer.
int HeatSubStepCount(SoilColumn& c, const soil_entry& soil, const HeatCellInput& in, double intervalMinutes,
                     int driverSubSteps = 1);
// Longest stable step of the explicit scheme, s: the smallest C d / (sum of
// the conductances of the layer's upper and lower boundary) over top+1..NL,
// C without its latent term (uniform layers: C d^2 / (2 lambda), the top and
// bottom layer C d^2 / (3 lambda)). Needs the properties of the layers.
double ExplicitHeatStepLimit(const SoilColumn& c);

// ---- step outputs --------------------------------------------------------------

// Freezing temperature of a soil layer for the statistics: -l * 10 / N, l the
// first step of the layer's liquid-fraction table (1 at or below seForStat on
// its first value; else from 2 on) at or below seForStat, N when none.
double LayerFreezingTemperature(const soil_entry& soil, int layer, double seForStat);
// Depth of the deepest crossing of Tf between the layer centres (linear
// profile), m below the surface (negative); 0 without crossing. tf: 1..NL.
double ThawDepth(const SoilColumn& c, const double* tf, double lowerTemperature);
// Summed thickness of the soil layers at or below the groundwater layer that
// start below the thaw depth and are frozen (T <= Tf), m.
double FrozenSoilInGroundwater(const SoilColumn& c, const double* tf, double thawDepth);

// ---- initial profiles ----------------------------------------------------------

// Linear first-step profile of a cell: T[0] = the lower temperature, layer k
// at the relative depth f of its centre (surface 0, bottom of layer NL 1)
// gets T_lower f + T_air (1 - f). elevation: "geodetic_heads" levels 0..NL.
void LinearInitialProfile(const double* elevation, int layers, double lowerTemperature, double airTemperature,
                          double* temperature);

// Thermal conductivities of a layer for the pre-SpinUp profile, W/m/K.
struct SpinUpConductivity
{
    double thawed = 0.0;
    double frozen = 0.0;
};
// S = theta + (1 - phi): S lambda_s^((1-phi)/S) lambda_w^(theta/S) + 0.0262 (phi - theta)
// thawed, the same with lambda_i frozen.
SpinUpConductivity SpinUpLayerConductivity(double thetaSat, double theta, double dryConductivity,
                                           const HeatTransferSettings& h);
// Number of layers from the top whose thicknesses reach 1 m (all layers when
// they do not). thickness: 1..layers.
int SpinUpDepthLayer(const double* thickness, int layers);

// One cell's inputs of the pre-SpinUp profile (arrays 1-based, levels 0..NL).
struct SpinUpColumn
{
    int layers = 0;
    const double* thickness = nullptr;        // m
    const double* thetaSat = nullptr;         // porosity
    const double* dryConductivity = nullptr;  // DryThermalConduct, W/m/K
    const double* theta = nullptr;            // "theta"
    const double* elevation = nullptr;        // "geodetic_heads"
    double freezingDegreeDays = 0.0;          // K d
    double thawingDegreeDays = 0.0;           // K d
    double annualMean = 0.0;                  // mean air temperature of the period, degC
    double years = 1.0;                       // length of the period in years of 365 days
    double geothermalFlux = 0.06;             // W/m2
    double nfFreezing = -9999.9;              // land use's nf_freezing (< -9999: none)
    double nfThawing = -9999.9;               // land use's nf_thawing
};
// Temperature profile from the degree days: with a negative mean temperature
// at the depth of about 1 m (frost index with the n-factors and the frozen
// and thawed conductivities of layer max(1, n/3)) permafrost below it with
// the geothermal gradient and a linear profile up to the annual mean at the
// surface; otherwise the annual mean at layer 1 and the geothermal gradient
// below. Writes levels 1..NL (and 0..n-1 in the permafrost case).
void SpinUpProfile(const SpinUpColumn& in, const HeatTransferSettings& h, double* temperature);

// First-step temperatures of the snow levels 1..N of a cell (level 1 on top).
// u = N + 1 without solid snow in level N; otherwise the smallest index such
// that levels u..N all hold solid snow. Levels u..N get
// min(0, T_soil1 d/t + T_air (1 - d/t)), d the depth of the level's centre
// below the pack top (H[u]/2 for u, then the thicknesses of the levels above
// plus half its own), t = Z[u] + H[u] - Z[N] the depth of the pack; levels
// 0..u-1 get `nodata` (the model's). Arrays: levels 0..N
// ("SnowWaterEquivalentSolid", "geodetic_height_Snow", "SnowLayerThickness",
// "Temperature_Stack_Snow"). Returns u ("upperIndexSnow").
int InitialSnowTemperatures(int levels, const double* solid, const double* height, const double* thickness,
                            double soilTemperature, double airTemperature, double* temperature,
                            double nodata = kHeatNodata);
