// Initial state of a soil column: layer geometry, the groundwater layer of
// the initial water table, water content in hydrostatic equilibrium above
// it, hydraulic heads, the groundwater scan that finds the water table of a
// given water-content profile, the lower-boundary temperature, the drain
// layer and the mean water content of the root zone.
//
// All functions work on one cell: arrays with levels 0..nl of one column
// (geodetic levels: 0 the surface, l the bottom of layer l, m above datum;
// water content and heads: level l is layer l) and the cell's soil_entry.
// They read only their arguments, so they may run for many cells at once.
#pragma once

#include "kernel/statecheck.h"
#include "soil/unsatcfg.h"

class soil_entry;

// Ranges of the states a warm start reads (state grids and stacks of the
// soil and the layered snow pack, on the computed cells; CheckStateGrid):
// water contents 0 .. 1; heads and groundwater distances in m; temperatures
// in degC; storages (mm) and snow water. A snow level's elevation lies
// between the soil surface and kSnowColumnHeight above it.
constexpr StateRange kWaterContentRange{0.0, 1.0};
constexpr StateRange kHeadRange{-1e7, 1e7};
constexpr StateRange kSoilTemperatureRange{-100.0, 100.0};
constexpr StateRange kStorageRange{-kStorageValueLimit, kStorageValueLimit};
constexpr double kSnowColumnHeight = 1000.0;

// levels[0] = surface elevation, levels[l] = levels[l-1] - thickness of layer l.
void GeodeticLevels(double surface, const soil_entry& soil, int nl, double* levels);

// Groundwater layer of the computed initial state: floor((nl - 1) / iniGwLevel) + 1.
// 0 when the divisor is not positive or the result lies outside 1..nl (the
// caller reports that).
int InitialGroundwaterLayer(int nl, double iniGwLevel);

// Groundwater layer from the depth of the water table below the surface
// (distance, m, negative below the surface): 0 when the table lies within
// layer 1, otherwise the number of layers whose bottom lies above the table,
// at most nl.
int GroundwaterLayerFromDistance(const double* levels, int nl, double distance);

// Water content levels 0..nl: level 0 theta_sat of layer 1; layers 1..g in
// equilibrium with the middle of layer g + 1 (suction = height of the layer's
// middle above it; for g = nl the profile bottom is the reference); layers
// g+1..nl saturated.
void HydrostaticTheta(const soil_entry& soil, const double* levels, int nl, int g, double* theta);

// Hydraulic heads: level 0 the surface; level l the middle of layer l minus
// the suction of its water content.
void HeadsFromTheta(const soil_entry& soil, const double* levels, const double* theta, int nl, double* heads);

// Result of the groundwater scan of one column.
struct GroundwaterPosition
{
    double distance = 0.0;   // m relative to the surface, negative below
    double level = 0.0;      // layer whose top is the water table, 0 for none
    double thetaInGw = 0.0;  // water content of the layer above the table
};

// Finds the water table as the top of the saturated run (theta above 0.9995
// theta_sat) that reaches up from layer nl - 1; layer nl is never tested.
// With keepDistance the distance stays `distance` (read from a grid).
GroundwaterPosition ScanGroundwater(const soil_entry& soil, const double* levels, const double* theta, int nl,
                                    bool keepDistance, double distance);

// Lower boundary temperature of the heat model at a surface elevation.
double LowerBoundaryTemperature(const HeatTransferSettings& heat, double elevation);

// Drain layer: 0 when drainageDepth - 0.01 <= 0, otherwise the first layer
// whose bottom lies at least that deep; nl + 1 when the drain lies below the
// profile (the caller reports that).
int DrainageLayer(const double* levels, int nl, double drainageDepth);

// Mean water content of the root zone 0..rootDepth (m): theta of layer 1 for
// rootDepth <= 0; the depth is limited to the profile depth less 1e-8.
double MeanRootZoneTheta(const soil_entry& soil, const double* theta, int nl, double rootDepth);
