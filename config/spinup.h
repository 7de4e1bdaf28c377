// SpinUp settings and hydrologic response units.
//
// A hydrologic response unit (HRU) is a class of cells that share the same
// classes of some standard grids (for instance elevation bands combined with
// land-use classes). "[SpinUp]" names the grids and their class widths; the
// configuration turns every catchment cell's classes into a key, numbers the
// distinct keys from 1 in the order in which the scan meets them, and writes
// the numbers into the grids "HydrologicResponseUnits" (every classified cell)
// and "MasterHydrologicResponseUnits" (each unit's first cell only). Process
// modules that work by units look these grids up in the grid store; the list
// of units (kernel/spinuptable.h) travels with the SpinUp settings to the
// application driver, which owns it.
#pragma once

#include <string>

#include "kernel/spinuptable.h"

// One classified grid of "[SpinUp]": its label, the class width and the
// method word (a word containing "sqrt" classifies the square root of the
// absolute value).
struct HruDefinition
{
    std::string label;
    double classWidth = 1.0;
    std::string method;
    bool UsesSquareRoot() const { return method.find("sqrt") != std::string::npos; }
};

// Class of a cell value: floor(value / width), of sqrt(|value|) with the
// square-root method.
double HruClassOf(double value, const HruDefinition& definition);

// The key part of one class: four digits, zero-padded, and an apostrophe
// ("%04.0lf'"); a negative class keeps its minus sign.
std::string HruKeyPart(double hruClass);

// The key of a given unit grid's value: the value without decimals ("%0.lf").
std::string HruGivenKey(double value);
