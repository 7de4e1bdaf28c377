// The groundwater table inside a soil column: moving it to a level given by
// an external model, the water pumping could take from the saturated layers,
// and the change of saturated storage when the table moves in a sub-step.
//
// A cell's table lies in layer g ("groundwater_level") at the elevation
// z0 + "groundwater_distance"; z[k] is the elevation of the lower boundary
// of layer k (z[0] the surface), theta[k], thetaSat[k], thetaFc[k] (the water
// content at 3.45 m suction) and d[k] are per layer, all arrays 1-based with
// element 0 for the surface.
#pragma once

// Result of moving a cell's table to an external level.
struct ExternalTableResult
{
    double balanceMm = 0.0;  // water that filled (+) or drained (-) the layers, mm
    int layer = 0;           // new groundwater layer
    double level = 0.0;      // the external level used (clamped to the bottom of the profile), m
};

// Moves the table of one cell from its current elevation `current`
// (z0 + distance) in layer g to the external level `external`: a rise fills
// the layers between to saturation, a fall drains them to field capacity.
// A level below the profile is clamped to z[nl]. theta is changed in place.
// g outside 1 .. nl is taken as the nearest layer.
ExternalTableResult MoveTableToExternalLevel(int nl, int g, double current, double external, const double* z,
                                             const double* d, double* theta, const double* thetaSat,
                                             const double* thetaFc);

// Water that pumping could take from the saturated layers g .. layers - 1
// of a soil with `layers` layers (the last layer is kept), mm. g below 1
// counts from layer 1.
double MaxPumpingMm(int g, int layers, const double* d, const double* thetaSat, const double* thetaFc);

// Inputs of the storage change of one cell and sub-step.
struct StorageChangeInput
{
    int previousLayer = 1;      // p
    int newLayer = 1;           // q
    double previousLevel = 0;   // l, elevation of the table at the start, m
    double newLevel = 0;        // a, elevation of the table at the end, m
    double dt = 3600.0;         // sub-step, s
    const double* z = nullptr;  // layer boundaries, 0 .. nl
    const double* theta = nullptr;
    const double* thetaSat = nullptr;
    const double* thetaOld = nullptr;   // at the start of the sub-step
    const double* fromBelow = nullptr;  // f: rate water from below entered each layer, m/s (0: surface part)
    const double* d = nullptr;          // layer thicknesses
    const double* q = nullptr;          // fluxes across the layer boundaries, m/s, positive upward
    double baseflow = 0.0;              // the cell's "baseflow" rate, m/s
    double riverInfiltration = 0.0;     // m/s
    double riverExfiltration = 0.0;     // m/s
    bool groundwaterModel = false;      // groundwater flow switched on
    bool externalTableApplied = false;  // an external table was applied in this run
};

// Groundwater recharge of the sub-step, mm: the outflow terms plus the change
// of saturated storage when the table moved; after an external table the
// flux across the top of the groundwater layer only.
double GroundwaterStorageChange(const StorageChangeInput& in);
