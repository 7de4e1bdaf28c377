// Per-cell and per-zone relations of the TOPMODEL soil model, apart from the
// module (soil/bodenmod.h), which copies a cell's values into the structs
// below, calls the functions and copies the results back.
//
// Symbols (all water in mm per step unless stated, dt in minutes):
//   SB    relative content of the root zone, 0..1
//   nFK   available field capacity of the root zone
//   SD    saturation deficit; SD = SDmean(zone) - topo'
//   topo' (lambda - lambda_mean(zone)) * m, lambda the topographic index
//   SUZ   drainage storage (unsaturated zone below the root zone)
//   SIF   interflow storage with capacity SHmax
//   SBia, nFKia  relative content and capacity of the inactive storage below
//         the current root zone
//   SSP   saturated share of the root zone
//   K     saturated conductivity in mm per step
//
// Zone relations:
//   Q0 = exp(ln(6e7 dt Tkorr) - lambda_mean)        baseflow at zero deficit
//   QB = Q0 exp(-SDmean / m)                          zone baseflow
//   QBc = K Kkorr exp(-SD / m) (K Kkorr for SD < 0)   drainage of one cell,
//         limited by SUZ
//   QBBc = alpha exp(-SD / m) (alpha for SD < 0)      delayed-baseflow rate
//   new SDmean = mean(SD) + QB - mean(QBc) + mean(QBBc)
#pragma once

#include "kernel/nodata.h"
#include "kernel/valuerange.h"

namespace topmodel
{

// Rows of the per-subbasin parameter table, in table order (1-based).
enum ZoneParameterRow
{
    kRowM = 1,
    kRowTkorr,
    kRowKkorr,
    kRowKQD,
    kRowSHmax,
    kRowKQI,
    kRowKQBB,
    kRowAlpha,
    kRowQBBini,
    kRowSUZini,
    kRowSDini,
    kRowPgrenz,
    kRowRrueck,
    kRowQDsnow,
    kZoneParameterRows = kRowQDsnow
};

// Largest transmissivity scaling Tkorr of the table (m2/s, far beyond any
// aquifer's); the smallest is 0 (no baseflow).
constexpr double kLargestTkorr = 1000.0;
// Largest recession parameter m of the table (m; a few centimetres are usual).
constexpr double kLargestM = 1000.0;
// Largest conductivity scaling Kkorr of the drainage: beyond it the
// drainage K Kkorr of a conductive soil over a long step overflows.
constexpr double kLargestKkorr = 1.0e6;
// Largest capacity, initial content or rate of a store of the table, mm
// (mm/h for alpha): 100 m of water, the bound of the state grids.
constexpr double kLargestZoneWater = 1.0e5;

// Range of a table value as written (before the conversion below). The
// recession constants have none (below 0.001 h they become one hour); SDini
// and Pgrenz have no upper bound.
//   m          above 0 .. kLargestM (m)
//   Tkorr      0 .. kLargestTkorr;  Kkorr 0 .. kLargestKkorr
//   SHmax, QBBini, SUZini (mm), alpha (mm/h)  0 .. kLargestZoneWater
//   SDini      0 or more, a share of the available field capacity: the
//              deficit grows past the field capacity where the roots draw on
//              the inactive storage, so a start above 1 is a state the model
//              reaches itself (the deficit SDini x nFK of a cell is held to
//              the range of the stored deficits instead)
//   Pgrenz     0 or more (mm/h); Rrueck, QDsnow  0 .. 1, fractions
bool ZoneParameterLimits(int row, ValueRange& range);

// Name of a table row as the messages and the table give it ("m", "Tkorr", ...).
const char* ZoneParameterName(int row);

// A table value as the model keeps it, for a step of dt minutes:
//   m          * 1000 (m to mm)
//   k_ELS_QD, k_ELS_QBB  hours to minutes; below 0.001 h: 60 minutes
//   k_ELS_QI   exp(-dt / k), k in minutes as above (the storage's retention per step)
//   alpha      * dt / 60
//   Pgrenz     * (dt / 60)^0.6
// other rows unchanged.
double ConvertedZoneParameter(int row, double value, double dt);

// Baseflow at zero deficit of a zone: exp(ln(6e7 dt Tkorr) - mean index).
double BaseflowAtZeroDeficit(double dt, double Tkorr, double meanIndex);
// Zone baseflow QB = Q0 exp(-SDmean / m).
double ZoneBaseflow(double q0, double sdMean, double m);
// Saturated conductivity in m/s as mm per step of dt minutes.
inline double ConductivityPerStep(double kMetresPerSecond, double dt)
{
    return kMetresPerSecond * dt * 60000.0;
}
// Retention of a linear storage of recession constant k (minutes) over dt: exp(-dt / k).
double LinearStorageRetention(double dt, double k);

// Reinfiltration from the interflow storage into the root zone, mm, for a
// store of capacity SHmax > 0.001 (none otherwise), with F = (1 - SB) nFK
// the room in the root zone:
//   R = F (SIF / SHmax) Rrueck   for SIF > F
//   R = SIF (SIF / SHmax) Rrueck otherwise,
// bounded to 0 <= R <= min(SIF, F): the store gives no more than it holds and
// the root zone takes no more than it has room for.
double Reinfiltration(double SIF, double SB, double nFK, double SHmax, double Rrueck);

// The zone's values one cell step needs (converted parameters).
struct ZoneValues
{
    double m = 1;                  // mm
    double Kkorr = 1;              // conductivity scaling
    double SHmax = 0;              // mm
    double kQI = 0;                // retention of the interflow storage per step
    double alpha = 0;              // delayed-baseflow rate, mm per step
    double Pgrenz = 0;             // mm per step
    double Rrueck = 0;             // reinfiltrating fraction
    double QDsnow = 0;             // direct-runoff fraction of snowmelt
    double sdMean = 0;             // mean deficit of the zone, mm
    bool delayedBaseflow = false;  // method 2
};

// Inputs of one cell.
struct CellInput
{
    double nFK = 0;                 // mm
    double K = 0;                   // mm per step
    double topo = 0;                // topo', mm
    double fillablePorosity = 0;    // 1/1
    double rootDepth = 0;           // m
    double P = 0;                   // water input, mm
    bool hasSnow = false;           // "snowstorage_solid" exists
    double snowSolid = 0;           // its value, mm
    double infiltrationExcess = 0;  // mm, 0 without infiltration model
};

// State of one cell, changed by the step.
struct CellState
{
    double SB = 0, SD = 0, SUZ = 0, SIF = 0, SBia = 1, nFKia = 0, SSP = 0, SBold = 0;
};

// Results of one cell step.
struct CellFlux
{
    double P = 0;                 // water input left after the snowmelt runoff part
    double QDs = 0;               // direct runoff of snowmelt
    double QDc = 0;               // direct runoff into the flow-time queue
    double QI = 0;                // interflow
    double QBc = 0;               // drainage to baseflow
    double QBBc = 0;              // delayed-baseflow rate (method 2)
    double sdAfterCapillary = 0;  // SD as added to the zone's deficit sum
    // capillary refill impossible (1 - SSP exactly 0 with SSP < M): the
    // module stops the run; M and Kap0 for its report
    bool capillaryFault = false;
    double M = 0;
    double Kap0 = 0;
};

// One soil step of a cell that is neither glacier nor lake:
//  1. SD = SDmean - topo'
//  2. contact depth L = 1000 nf rd Rrueck
//  3. reinfiltration from SIF (SHmax > 0.001 only, see Reinfiltration)
//  4. capillary refill of the saturated part of the root zone (L > SD);
//     the part of the inactive storage below the water table (all of it for
//     L > SD) joins the saturated zone with its water: SD -= SBia x part
//  5. snowmelt runoff (solid snow above 10 mm), root-zone input with the
//     macropore bypass above Pgrenz, overflow into the inactive storage
//     (nFKia of 1 mm or more) until it is full, the rest into SUZ; a full
//     inactive storage keeps its water
//  6. drainage into SIF, overflow of SIF into direct runoff, interflow
//  7. drainage to baseflow and the delayed-baseflow rate.
// A cell without field capacity (nFK <= 0) sends its root-zone input to SUZ.
// On capillaryFault the state is left as far as the step went.
void CellStep(const ZoneValues& z, const CellInput& in, CellState& s, CellFlux& out);

// Slope-stability index of the infinite-slope model:
//   FS = (coh / (9.81 D rho) + (1 - hw/D * 999.7/rho) cos(beta) tan(phi)) / sin(beta)
// with beta the slope in degrees (converted), phi used as given (radians),
// hw = min(D, max(0, D - SD/1000/nf)) (0 for SD < 0 or nf <= 0). -1 unless
// D > 0, rho > 0 and 0 < beta < pi/2.
double SlopeStabilityIndex(double soilDepth, double density, double slopeDegrees, double frictionAngle,
                           double cohesion, double sd, double fillablePorosity);

// Green-Ampt type infiltration with a ponding-time correction for one cell
// and one step.
//   w  moisture deficit (1/1), S = w * suction
//   not yet ponded: I = S / P / (P/K - 1) (share of the step before ponding);
//     I > 1: no ponding in this step; otherwise J = 1 - I
//   ponded since the previous step: I = 0, J = 1
//   f = min(P, Kj/2 + sqrt(Kj^2/4 + (2 S + P I) Kj + (P I)^2)), Kj = K J
//   INFEX = (P - f)(1 - macropore fraction); the input becomes
//   (P - f) * macropore fraction + f; the marker becomes 1.
// Without P > K, K > 0 and w > 0 there is no excess and the marker is 0.
struct InfiltrationResult
{
    double infex = 0;   // infiltration excess, mm
    double input = 0;   // water input left for the soil, mm
    double marker = 0;  // 1 when the surface was ponded in the step
    double f = 0;       // infiltration capacity used, mm
    double I = 0;       // share of the step before ponding
};
InfiltrationResult InfiltrationOf(double P, double K, double w, double suction, double previousMarker,
                                  double macroporeFraction);
// Moisture deficit of a cell: (1 - SUZ/SD) nf for SD > 0 (else 0), plus
// (1 - SB) nFK 0.001 / rd for rd > 0.
double MoistureDeficit(double SD, double SUZ, double fillablePorosity, double SB, double nFK,
                       double rootDepth);
}  // namespace topmodel
