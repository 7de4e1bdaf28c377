// The control-file section "[lake_model]", read by one reader for the
// evapotranspiration, snow and soil models.
//
//   [lake_model]
//   1      flow control parameter: 0 no lakes
//   2      initialisation: 1 no change of grids, 2 adjust elevation, slope and drainage
//   0.08   albedo of open water (evapotranspiration)
//   0.001  roughness length of open water, m (evapotranspiration)
//
// Each module reads as far as it needs and checks the values with its own
// messages; the reader only reads.
#pragma once

#include <string>

class modelobject;

struct LakeModelSettings
{
    int flowControl = 0;           // 0: no lakes
    int initMethod = 0;            // 1 or 2 (checked by the module); 0 when not read
    double albedoOpenWater = 0.0;  // 1; 0 when not read
    double z0OpenWater = 0.0;      // m; 0 when not read
};

// How far a module reads the section.
enum class LakeValues
{
    FlowControl,  // the flow control parameter only
    InitMethod,   // and the initialisation method
    OpenWater     // and the albedo and roughness length of open water
};

// Reads the section `section` of the model's control file: opens the file
// (28 when it cannot), finds the section (17 when it is missing), reads the
// flow control parameter and, when it is not 0 and the module is not
// switched off (`switchedOff`: a SpinUp run, where lakes are off), the values
// up to `upTo`; then closes the file (11 when closing fails). A switched-off
// module gets flow control 0.
LakeModelSettings ReadLakeModelSection(modelobject& model, const std::string& section, LakeValues upTo,
                                       bool switchedOff);
