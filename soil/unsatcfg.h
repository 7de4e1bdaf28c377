// Configuration of the soil model: the plain parameter records that the
// section "[unsatzon_model]" and its companions "[heat_transfer]",
// "[unsatzon_tuning]" and "[permafrost]" produce, and the readers and unit
// conversions that fill them.
//
// The records carry no grid, file or statistics state: the soil-column step
// takes them (by const reference) as input together with one cell's column,
// so that a unit test or a benchmark can build them from literal numbers
// without a control file. Mapping for the column step:
//
//   UnsatModelSettings   method (2 fixed step, 3 dynamic step), the switches
//                        of surface-water interaction, ponding, drainage and
//                        the clay layer, the clay layer's saturated
//                        conductivity [m/s], minDynamicTimeStep [s] (method 3).
//   SubbasinParameters   per subbasin (index = zone number 1..n of the soil
//                        zone table, ascending zone code): kelsqd and kelsqi
//                        [minutes], channel network density, the baseflow
//                        recession as its reciprocal inverseKelsqlat,
//                        QB reduction factor and snow runoff fraction.
//   HeatTransferSettings switch (>0 on), method, lower boundary temperature
//                        law, dry-soil and water/ice thermal constants [SI],
//                        freezing factor, heat-step limits [s], n-factors.
//   SoilTuning           convergence tolerance and iteration limit of the
//                        soil-water iteration.
//   PermafrostSettings   saturated conductivity [m/s] below the permafrost
//                        thaw depth (applied only where thawDepth is set).
//
// Layer geometry of a cell (thickness and theta_sat per layer) comes from the
// cell's soil_entry; soil/unsatstate.h turns it into geodetic levels.
#pragma once

#include <array>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/subbasinblock.h"
#include "kernel/valuerange.h"

class soil_entry;

// One statistics line of the section: file name and statistics code.
struct StatisticsLine
{
    std::string name;
    int code = 0;
};

// One grid or stack file of the section: file name and write code.
struct GridFileLine
{
    std::string name;
    int writeCode = 0;
};

// The 16 statistics lines of "[unsatzon_model]", in file order.
enum UnsatStatistics
{
    kStatQDrain,
    kStatGwStand,
    kStatGwn,
    kStatSb1,
    kStatSb2,
    kStatRoot,
    kStatInfex,
    kStatPond,
    kStatQd,
    kStatQi,
    kStatQb,
    kStatQg,
    kStatGwIn,
    kStatGwEx,
    kStatMacro,
    kStatInfilt,
    kStatCount
};

// The 24 grid and stack files of "[unsatzon_model]", in file order.
enum UnsatGridFiles
{
    kGridRootZoneTheta,  // "SB_1_grid"
    kGridProfileWater,   // "SB_2_grid"
    kGridRootDepthMm,    // "ROOTgrid"
    kGridTheta,          // "theta" (stack)
    kGridHydraulic,      // "hydraulic_heads" (stack)
    kGridGeodetic,       // "geodetic_heads" (stack)
    kGridQDown,          // "q_down" (stack)
    kGridGwDistance,     // "groundwater_distance"
    kGridGwTheta,        // "Theta_in_GWLEVEL"
    kGridRecharge,       // "groundwater_recharge"
    kGridGwLevel,        // "groundwater_level"
    kGridDrainage,       // "drainage_flow"
    kGridSaturation,     // "infiltration_saturation"
    kGridInfex,          // "infiltration_excess"
    kGridDirect,         // "directflow"
    kGridInterflow,      // "interflow"
    kGridBaseflow,       // "baseflow"
    kGridRiverIn,        // "river_infiltration"
    kGridRiverEx,        // "river_exfiltration"
    kGridPond,           // "ponding_storage"
    kGridUprise,         // "Capillar_Uprise"
    kGridPercolation,    // "Percolation"
    kGridMacropore,      // "macropore_infiltration"
    kGridIrrigation,     // "irrigation_amounts"
    kGridCount
};

// The six single-point files of the control point, in file order.
enum UnsatPointFiles
{
    kPointQBottom,
    kPointTheta,
    kPointHydraulicHead,
    kPointOtherData,
    kPointEtrDetail,
    kPointInterflow,
    kPointCount
};

// Descriptions of the lines (the texts a read error names).
extern const char* const kUnsatStatisticsDescriptions[kStatCount];
extern const char* const kUnsatGridNameDescriptions[kGridCount];
extern const char* const kUnsatGridCodeDescriptions[kGridCount];
extern const char* const kUnsatGridLabels[kGridCount];

// Everything "[unsatzon_model]" sets, apart from the subbasin block.
struct UnsatModelSettings
{
    int method = 0;                          // 2 fixed time step, 3 dynamic time step
    int surfaceWaterInteraction = 0;         // 0 off; 1 and above 1 are two variants
    int pond = 0;                            // 1: ponding on
    int drainage = 0;                        // 1: drainage on
    int clay = 0;                            // 1: clay layer on
    double claySaturatedConductivity = 0.0;  // m/s
    double iniGwLevel = 0.0;                 // divisor placing the initial groundwater table

    std::array<StatisticsLine, kStatCount> statistics;
    std::array<GridFileLine, kGridCount> grids;

    int controlRow = 0;  // 0 0: no control point
    int controlColumn = 0;
    std::array<std::string, kPointCount> pointFiles;  // output directory in front

    int readFlag = 0;             // 1, 3 storage grids; 2 groundwater and ponding grids only
    std::string storageFileName;  // with "_0" appended

    // method 3 only
    double minDynamicTimeStep = 0.0;  // s
    StatisticsLine substepStatistics;
    GridFileLine substepGrid;

    bool HasControlPoint() const { return controlRow > 0 && controlColumn > 0; }
};

// Per-subbasin parameters, index 0 .. n (0 unused), zone numbers of the soil
// zone table.
struct SubbasinParameters
{
    std::vector<int> code;
    std::vector<double> kelsqd;           // recession of direct runoff, minutes
    std::vector<double> kelsqi;           // recession of interflow, minutes
    std::vector<double> channelDensity;   // channel network density
    std::vector<double> inverseKelsqlat;  // reciprocal of the baseflow recession
    std::vector<double> qbReduction;      // QB-Red.Faktor
    std::vector<double> snowRunoffFraction;

    void Resize(int zones);
    int Count() const { return code.empty() ? 0 : static_cast<int>(code.size()) - 1; }
};

// Shortest heat sub-step bound of "[heat_transfer]": heat sub-steps are whole
// seconds, so dTModShortestStep and dTModLongestStep below one second (or not
// a number) stop the set-up with 17 naming the key. With this bound a daily
// step has at most 86400 heat sub-steps per cell.
constexpr double kShortestHeatStep = 1.0;
// Longest heat sub-step bound: the longest model step (31 days) in seconds;
// a bound beyond it never applies. dTModShortestStep may not exceed
// dTModLongestStep either.
constexpr double kLongestHeatStep = 31.0 * 86400.0;

struct HeatTransferSettings
{
    int active = 0;  // above 0: heat transfer and frozen soil on
    int method = 0;
    double lowBoundBase = 12.0;    // dTModLowBoundBase, degC at elevation 0
    double lapseRate = -0.007;     // dTModLapseRate, K per m
    double cDrySoil = 800.0;       // dTModCDrySoil
    double rhoDrySoil = 1500.0;    // dTModRhoDrySoil
    double lamDrySoil = 0.58;      // dTModLamDrySoil
    double kMin = 1e-10;           // dTModKmin
    double lamWater = 0.5562;      // dTModLamWat
    double lamIce = 2.33;          // dTModLamIce
    double cWater = 4187.0;        // dTModCWater
    double cIce20 = 1940.0;        // dTModCIce20
    double cIce0 = 2090.0;         // dTModCIce0
    double latentHeat = 334000.0;  // dTModLatHeat
    double rhoWater = 1000.0;      // dTModRhoWater
    double factor = 1.22;          // dTModFactor
    double seForStat = 0.5;        // dTModSEForStat
    double shortestStep = 60.0;    // dTModShortestStep, s (kShortestHeatStep .. longestStep)
    double longestStep = 1800.0;   // dTModLongestStep, s (kShortestHeatStep .. kLongestHeatStep)
    double nFactorFreezing = 1.0;  // dTModNFactorFreezing
    double nFactorThawing = 1.0;   // dTModNFactorThawing

    std::string temperaturePointFile;  // output directory in front
    StatisticsLine thawDepthStatistics;
    GridFileLine temperatureStack;  // "Soil_Temperature_Stack"
    GridFileLine thawDepthGrid;     // "ThawDepthTMod"

    // The heat transfer takes part only for a switch above 0; unlike a
    // module's flow control (on for every value but 0), -1 leaves it off.
    bool IsEnabled() const { return active > 0; }
};

// The reals of "[heat_transfer]" in the order of their lines, each held at
// the set-up to its physical range (limits included): a value outside, or
// not a number, stops with 17 ("FATAL: error in control file, <key>: <value>
// is outside <lo> .. <hi> <unit> (heat_transfer)"). Conductivities, heat
// capacities and densities lie above 0, from the loosest snow to heavy
// minerals with room on both sides; the dry-soil values also complete the
// soil table and the snow-layer properties.
struct HeatTransferValue
{
    double HeatTransferSettings::*member;
    const char* key;  // the line's description
    ValueRange range;
};
constexpr HeatTransferValue kHeatTransferValues[] = {
    {&HeatTransferSettings::lowBoundBase, " dTModLowBoundBase ", {-100.0, 100.0, false, false, "degC"}},
    {&HeatTransferSettings::lapseRate, " dTModLapseRate ", {-0.1, 0.1, false, false, "K/m"}},
    {&HeatTransferSettings::cDrySoil, " dTModCDrySoil ", {100.0, 10000.0, false, false, "J/(kg K)"}},
    {&HeatTransferSettings::rhoDrySoil, " dTModRhoDrySoil ", {10.0, 5000.0, false, false, "kg/m3"}},
    {&HeatTransferSettings::lamDrySoil, " dTModLamDrySoil ", {0.001, 100.0, false, false, "W/(m K)"}},
    {&HeatTransferSettings::kMin, " dTModKmin ", {0.0, 1.0, false, false, "m/s"}},
    {&HeatTransferSettings::lamWater, " dTModLamWat ", {0.001, 100.0, false, false, "W/(m K)"}},
    {&HeatTransferSettings::lamIce, " dTModLamIce ", {0.001, 100.0, false, false, "W/(m K)"}},
    {&HeatTransferSettings::cWater, " dTModCWater ", {100.0, 10000.0, false, false, "J/(kg K)"}},
    {&HeatTransferSettings::cIce20, " dTModCIce20 ", {100.0, 10000.0, false, false, "J/(kg K)"}},
    {&HeatTransferSettings::cIce0, " dTModCIce0 ", {100.0, 10000.0, false, false, "J/(kg K)"}},
    {&HeatTransferSettings::latentHeat, " dTModLatHeat ", {0.0, 1e7, false, false, "J/kg"}},
    {&HeatTransferSettings::rhoWater, " dTModRhoWater ", {500.0, 2000.0, false, false, "kg/m3"}},
    // suction per kelvin below 0 degC of the freezing curves
    {&HeatTransferSettings::factor, " dTModFactor ", {0.001, 1000.0, false, false, "m/K"}},
    // liquid share of the pores
    {&HeatTransferSettings::seForStat, " dTModSEForStat ", {0.0, 1.0, false, false, "(-)"}},
    // heat sub-steps are whole seconds: a bound of less than one second
    // cannot be meant
    {&HeatTransferSettings::shortestStep,
     " dTModShortestStep ",
     {kShortestHeatStep, kLongestHeatStep, false, false, "s"}},
    {&HeatTransferSettings::longestStep,
     " dTModLongestStep ",
     {kShortestHeatStep, kLongestHeatStep, false, false, "s"}},
    {&HeatTransferSettings::nFactorFreezing, " dTModNFactorFreezing ", {0.0, 10.0, false, false, "(-)"}},
    {&HeatTransferSettings::nFactorThawing, " dTModNFactorThawing ", {0.0, 10.0, false, false, "(-)"}},
};

struct SoilTuning
{
    double maxError = 1e-5;
    double maxIterations = 100.0;
};

struct PermafrostSettings
{
    double reducedKsat = 1e-9;     // m/s below the thaw depth
    double** thawDepth = nullptr;  // "PermafrostThawDepth" (borrowed), null: no reduction
};

// ---- unit conversions ---------------------------------------------------------

// kelsqd and kelsqi: hours to minutes; values below 0.001 h become 0.06 min.
double RecessionMinutes(double hours);
// kelsqlat (m): its reciprocal; 0 for a negative value and for one without a
// finite reciprocal (0, -0, a subnormal length), so no state becomes inf.
double InverseBaseflowRecession(double kelsqlat);

// ---- subbasin block --------------------------------------------------------------

// Largest channel network density of a subbasin (it scales the soil layers'
// interflow; natural networks stay below a few tens).
constexpr double kLargestChannelDensity = 1000.0;
// the largest baseflow with the water table at the surface, mm per step
constexpr double kLargestQbReduction = 1000.0;
// Largest recession constant kelsqd or kelsqi, hours: ten years. A store
// that drains slower holds its water past any run, and the subbasin's
// interflow or direct flow would never reach the outlet.
constexpr ValueRange kRecessionHoursRange{kNoLowerBound, 87600.0, false, false, "h"};

// What the block reader needs of the soil zone table.
using SubbasinZones = SubbasinBlockZones;

// Reads the subbasin block from the current position of `file` with the
// kernel's block reader (kernel/subbasinblock.h): a row of codes (may span
// lines) ending with the highest code, then six parameter rows, one line
// each, one value per listed subbasin: kelsqd and kelsqi (h, kept in
// minutes), channel network density, kelsqlat (kept as its reciprocal),
// QB-Red.Faktor and SnowRunoff_fraction. Zone 1 is always read, also when
// the code row begins above it. Errors: code 10 with the block's messages
// (the one of QB-Red.Faktor ends with one more line break), 17 for a value
// that is not a finite number. The file is left at the line after the last
// row.
SubbasinParameters ReadSubbasinBlock(std::FILE* file, const SubbasinZones& zones,
                                     const std::string& moduleName, const std::string& controlPath,
                                     DiagnosticsLog& log);

// ---- "[unsatzon_tuning]" --------------------------------------------------------------

// Applies one key line ("max_error = 1e-6", "max_iterations=250", leading
// blanks already removed or not). A value that is no number leaves the
// setting as it was and returns false; lines without a key return true.
bool ApplyTuningLine(const std::string& line, SoilTuning& tuning);
// Reads key lines from the current position until an empty or blank line,
// a last line without line break, or the end of the file. Values that are no
// number are reported as WARNING (when a log is given) and ignored.
void ReadTuningLines(std::FILE* file, SoilTuning& tuning, DiagnosticsLog* log);

// ---- soil table ---------------------------------------------------------------------

// Largest layer count of entries 1..N of the table (records 0..N, N in
// record 0's code field).
int LargestLayerCount(const soil_entry* table);
// Fills missing dry-soil thermal values (negative marks) of every layer of
// entries 1..N and a missing KMinFrozenSoil from the heat settings, then
// builds the frozen-soil tables of every layer.
void CompleteThermalValues(soil_entry* table, const HeatTransferSettings& heat);
