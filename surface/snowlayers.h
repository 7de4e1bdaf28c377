// The layered snow pack of the soil model as the snow model changes it: new
// snow and refrozen water are added from the lowest level with free room
// upwards, melt and sublimation take the solid water from the top level down.
#pragma once

// One cell's layer stacks (levels 1 .. L, level 1 the highest possible;
// level 0 of the solid stack holds the pack's total solid water, level 0 of
// the liquid stack collects the water the step hands to the soil model).
struct LayeredSnowCell
{
    int levels = 0;                 // L
    double* solid = nullptr;        // mm per level
    double* liquid = nullptr;       // mm per level
    double* thickness = nullptr;    // m; -9999 for an empty level
    double* density = nullptr;      // relative to water; -9999 for an empty level
    double* temperature = nullptr;  // degrees Celsius per level; null without heat transfer
    double* upperIndex = nullptr;   // level of the pack's top layer; L + 1: no pack
    // properties of the snow layers, levels 1 .. L
    const double* levelThickness = nullptr;  // m
    const double* dryDensity = nullptr;      // kg/m3
    double freshSnowOffset = 0.0;            // K added to the air temperature of new snow
    // what a level whose snow is all taken holds in thickness, density and
    // temperature: the model's nodata value (any value at or below -9999 is
    // read as an empty level)
    double empty = -9999.0;
};

// Adds (amount >= 0) or removes (amount < 0) weight * |amount| mm of solid
// water; airTemperature in degrees Celsius.
void UpdateLayeredSnowPack(LayeredSnowCell& cell, double weight, double amount, double airTemperature);
