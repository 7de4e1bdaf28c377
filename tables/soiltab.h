// Soil table: one record per soil type of "[soil_table]" with its layers and
// horizons, van Genuchten–Mualem parameters per layer, conductivity decay with
// depth, macropore and interflow parameters, grain sizes and silting-up
// parameters, dry-soil thermal properties, frozen-soil tables and the four
// values of the TOPMODEL variant; the hydraulic look-ups the unsaturated zone
// calls for every cell and layer; and the reader of the section.
//
// Layout of the table: records 0 .. N; record 0 holds N in its code field.
// Per-layer lists have layer_count + 1 elements: layers count from 1, element
// 0 normally repeats layer 1. Per-layer tables have one row per layer 0 .. n.
//
// The look-ups, LiquidWaterFraction and LayerHeatCapacity only read the
// record and write the caller's arrays: they may run from parallel cell loops
// on one shared table. The tables are built on the control thread at set-up.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/diaglog.h"

class modelobject;

// Bucket index of a decreasing table row 1..30 for the bracket of a value
// (DecreasingBracket): the range x[30] .. x[1] split into equal buckets. The
// bucket of a value is a monotone function of it, so every point of the row
// in a higher bucket lies above the value and every point in a lower one
// below it; only the points of the value's own bucket (mostly none or one)
// are compared. On a row that does not rise this is the bracket of the
// bisection; a row that rises somewhere (odd parameters) keeps the bisection.
struct BracketIndex
{
    static constexpr int kBuckets = 128;
    double low = 0.0;                    // x[30]
    double scale = 0.0;                  // buckets per unit of the row's values (0: one bucket)
    unsigned char base[kBuckets] = {};   // 1 + the points 2..29 in higher buckets
    unsigned char first[kBuckets] = {};  // first point of 2..29 in the bucket
    unsigned char count[kBuckets] = {};  // points of 2..29 in the bucket (contiguous)

    bool ordered = false;  // the row does not rise anywhere (else: the bisection)

    // Built from the row (after every change of it).
    void Build(const double* row);
    int Bucket(double v) const
    {
        const double f = (v - low) * scale;
        return f > 0.0 ? (f < kBuckets - 1 ? static_cast<int>(f) : kBuckets - 1) : 0;
    }
    // The bracket k of x[k] > v >= x[k + 1] (v strictly inside the row's range).
    int Bracket(const double* row, double v) const;
};

// The suction look-up of one layer with its table rows taken once, for the
// inner loops of the soil column (soil_entry::SuctionRow); the same
// arithmetic as soil_entry::SuctionFromTheta.
struct LayerSuction
{
    const double* points = nullptr;       // suction points, elements 1..30
    const double* thetas = nullptr;       // water contents at the points, decreasing
    const BracketIndex* index = nullptr;  // bucket index of thetas (null: the bisection)
    double operator()(double theta) const;
};

class soil_entry
{
public:
    // Number of suction points of the hydraulic tables (elements 1..30).
    static constexpr int kTableSize = 30;
    // The suction points (unit of 1/alpha), elements 1..30; element 0 unused.
    static const double kSuctionPoints[kTableSize + 1];

    soil_entry() = default;

    // Allocates and fills the four hydraulic rows (31 elements each) of one
    // layer from its theta_sat, theta_res, alpha, Par_n, Par_m and Par_tau.
    void BuildHydraulicTables(int layer);
    // Volumetric water content at a suction (van Genuchten retention curve).
    double ThetaFromSuction(int layer, double suction) const;
    // Water content at field capacity (suction 3.45 m) of a layer, kept when
    // its hydraulic tables are built (the soil column takes it for every cell).
    double FieldCapacity(int layer) const
    {
        const std::size_t i = static_cast<std::size_t>(layer);
        return i < field_capacity.size() ? field_capacity[i] : ThetaFromSuction(layer, kFieldCapacitySuction);
    }
    static constexpr double kFieldCapacitySuction = 3.45;  // m
    // Suction at a volumetric water content.
    double SuctionFromTheta(int layer, double theta) const { return SuctionRow(layer)(theta); }
    LayerSuction SuctionRow(int layer) const
    {
        const std::size_t i = static_cast<std::size_t>(layer);
        return LayerSuction{suction_points[i].data(), theta_suction_table[i].data(),
                            i < suction_index.size() ? &suction_index[i] : nullptr};
    }
    // Relative hydraulic conductivity (Mualem–van Genuchten) at the smaller of
    // the water content and the cap.
    double RelativeConductivity(int layer, double cap, double theta) const;
    const std::vector<double>& GetLayerKsat() const { return ksat; }

    // Fills the three frozen-soil rows of one layer; x is the suction per
    // degree below 0 degC.
    void BuildFreezingTables(int layer, double x);
    // For layers i = 1..n: liquid-water fraction and its temperature
    // derivative of cell element offset + i.
    void LiquidWaterFraction(int offset, double* fraction, double* slope, const double* temperature,
                             const double* theta) const;
    // Temperature shift (K, >= 0) of the freezing curve of layer i at water
    // content theta, as LiquidWaterFraction adds it to the temperature.
    double FreezingShiftAt(int layer, double theta) const;
    // The exact inverse of LiquidWaterFraction for one layer: the temperature
    // at which layer i at water content theta holds the liquid fraction
    // `fraction` (0 < fraction < 1). A fraction the curve does not reach above
    // the coldest table temperature gives that temperature (or `temperature`
    // when it is colder still); a fraction of 0 or 1, or a layer without
    // frozen-soil tables, keeps `temperature`.
    double TemperatureOfLiquidFraction(int layer, double fraction, double theta, double temperature) const;
    // For layers i = 1..n: volumetric heat capacity of cell element offset + i:
    // theta * a * (f * b + (1 - f) * ice term) + dry density * dry heat capacity
    // + extra, the ice term running linearly from c0 at 0 degC to c20 at -20 degC.
    void LayerHeatCapacity(int offset, const double* temperature, double* capacity, const double* fraction,
                           const double* extra, double a, double b, double c0, double c20,
                           const double* theta) const;

    // ---- fields ----------------------------------------------------------------
    std::string name;
    int code = 0;                     // soil code; record 0: number of entries
    int method = 0;                   // method of a one-line entry (1)
    double FCap = 0;                  // field capacity, % of volume
    double mSB = 0;                   // maximum soil moisture, % of volume
    double drainable_porosity = 0;    // (mSB - FCap) * 0.01
    double ksat_topmodel = 0;         // saturated conductivity of the TOPMODEL variant
    double suction = 0;               // suction of the TOPMODEL variant
    int k_table_size = 0;             // points of the conductivity tables (30)
    int suction_table_size = 0;       // points of the suction tables (30)
    int layer_count = 0;              // n
    int horizon_count = 0;            // H of a block entry
    std::vector<int> horizon_layers;  // [n, layers of horizon 1, ..., layers of horizon H]

    std::vector<std::vector<double>> theta_k_table;  // water content at the suction points (conductivity)
    std::vector<std::vector<double>> k_rel_table;    // relative conductivity at the suction points
    std::vector<std::vector<double>> theta_suction_table;  // water content at the suction points (suction)
    std::vector<std::vector<double>> suction_points;       // the suction points
    // bucket indexes of the water-content rows, built with them (look-up speed only)
    std::vector<BracketIndex> suction_index;  // of theta_suction_table
    std::vector<BracketIndex> k_index;        // of theta_k_table
    std::vector<double> field_capacity;       // ThetaFromSuction(layer, 3.45), built with the tables

    std::vector<double> ksat;         // saturated hydraulic conductivity per layer
    std::vector<double> thickness;    // layer thickness, m
    std::vector<double> theta_sat;    // saturated water content
    std::vector<double> theta_res;    // residual water content
    std::vector<double> Par_n;        // van Genuchten n
    std::vector<double> Par_m;        // van Genuchten m
    std::vector<double> alpha;        // van Genuchten alpha
    std::vector<double> Par_tau;      // Mualem exponent
    std::vector<double> k_recession;  // decay base of ksat per metre within a horizon
    double k_reduction = 0;           // decay base of ksat per metre of a one-line entry
    double maxratio = 0;
    double EvapMaxDepth = 0.1;     // evaporation depth, m
    double MaxInterflowDepth = 2;  // depth limit of the ksat decay, m
    double ThicknessScaling = 1;
    double total_depth = 0;    // sum of the layer thicknesses, m
    double PMacroThresh = 1;   // macropore threshold (blocks: divided by 3 600 000)
    double MacroCapacity = 0;  // macropore capacity (blocks: divided by 3 600 000)
    double MacroDepth = 0;
    double CapacityRedu = 1;
    double grain_fractions[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};  // sand, silt, clay, stones1..4
    double SU_PAR[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};             // silting-up parameters
    std::vector<double> DryHeatCapacity;                               // -1 = unset
    std::vector<double> DryDensity;                                    // -1 = unset
    std::vector<double> DryThermalConduct;                             // -1 = unset
    double KMinFrozenSoil = -1;
    double log_KMinFrozenSoil = -20;
    double frozen_limit = -10;  // coldest temperature of the frozen-soil tables, degC
    double conduct_cache_solid = -1;
    double conduct_cache_water = -1;
    int frozen_steps = 1000;                                   // temperature steps of the frozen-soil tables
    std::vector<std::vector<double>> liquid_saturation_table;  // relative liquid saturation per step
    std::vector<std::vector<double>> liquid_saturation_slope;  // its temperature derivative
    std::vector<std::vector<double>> freezing_shift_table;     // temperature shift by relative saturation

private:
    void EnsureRows(std::vector<std::vector<double>>& table, int layer) const;
};

// Index k of the bracket x[k] > v >= x[k + 1] in a decreasing row 1..30
// (v strictly below x[1] and strictly above x[30]): the last k with x[k] > v,
// by bisection over elements 1..30. Fixed steps without branches on the
// data. The soil column takes the same bracket through the row's
// BracketIndex.
inline int DecreasingBracket(const double* row, double v)
{
    static_assert(soil_entry::kTableSize <= 32, "five steps cover the table");
    int lo = 1;
    for (int step = 16; step > 0; step /= 2)
    {
        const int probe = lo + step < soil_entry::kTableSize ? lo + step : soil_entry::kTableSize;
        lo = row[probe] > v ? probe : lo;  // x[30] <= v: never taken
    }
    return lo;
}

// Index k of the bracket x[k] < v <= x[k + 1] in an increasing row 1..30
// (v strictly above x[1] and strictly below x[30]): the last k with x[k] < v.
inline int IncreasingBracket(const double* row, double v)
{
    constexpr int K = soil_entry::kTableSize;
    long below = 0;  // x[1] < v and x[30] >= v are given
    for (int j = 2; j < K; ++j) below += row[j] < v ? 1 : 0;
    return 1 + static_cast<int>(below);
}

inline int BracketIndex::Bracket(const double* row, double v) const
{
    if (!ordered) return DecreasingBracket(row, v);
    const int b = Bucket(v);
    int k = base[b];
    for (int j = first[b], end = first[b] + count[b]; j < end; ++j) k += row[j] > v ? 1 : 0;
    return k;
}

inline double LayerSuction::operator()(double theta) const
{
    constexpr int K = soil_entry::kTableSize;
    if (theta <= thetas[K]) return points[K];
    if (theta >= thetas[1]) return 0.0;
    const int k = index ? index->Bracket(thetas, theta) : DecreasingBracket(thetas, theta);
    const double w = (theta - thetas[k + 1]) / (thetas[k] - thetas[k + 1]);
    return points[k] * w + points[k + 1] * (1.0 - w);
}

// ---- the "[soil_table]" reader ---------------------------------------------------

// Fills one record from an old one-line entry (model kind 2 reads the
// van Genuchten parameters and the layer layout too). Failures: ModelError{30}.
void ParseSoilLine(soil_entry& entry, DiagnosticsLog& log, const std::string& line, int modelKind);
// Fills one record from the collected text of a "MultipleHorizons" block.
// Also used for the records of "[LayeredSnowProperties]" (`kind` "snow type"
// names the entry in the messages). Failures: ModelError{29}; a value outside
// its physical range (CheckSoilRanges) ModelError{30}.
void ParseSoilBlock(soil_entry& entry, DiagnosticsLog& log, const std::string& text,
                    const char* kind = "soil type");

// Physical ranges of the per-layer values of a parsed record, checked before
// its tables are built (layers 1 .. layer_count):
//   thickness     1 mm .. 1000 m (after ThicknessScaling)
//   ksat          above 0 .. 1 m/s
//   theta_sat     above 0 .. 1
//   theta_res     0 .. below theta_sat
//   alpha         above 0 .. 1000 1/m
//   Par_n         above 1 .. 100 (van Genuchten m = 1 - 1/n then lies in 0 .. 1)
//   Par_m         above 0 .. below 1
// The first value outside writes "FATAL: <kind> <code>: <key> of layer <i> is
// <value>, outside <range> [<unit>][; layer <i> lies in horizon <h>]" (the
// horizon of a block entry) and the check throws ModelError{30}. `withKsat`
// false leaves ksat to the caller (one-line entries check their inputs).
// A block entry further holds (ParseSoilBlock, with the snow type's density
// range for "[LayeredSnowProperties]"):
//   k_recession        above 0 .. 1000
//   DryDensity         10 .. 5000 kg/m3 (negative: dTModRhoDrySoil)
//   DryHeatCapacity, DryThermalConduct, Par_tau, KMinFrozenSoil, maxratio,
//   ThicknessScaling, EvapMaxDepth, MaxInterflowDepth as for a snow type below
//   PMacroThresh, MacroCapacity  0 .. 1e6 mm/h (as written)
//   CapacityRedu       0 .. 1000; MacroDepth 0 .. 1000 m
void CheckSoilRanges(const soil_entry& entry, DiagnosticsLog& log, const char* kind, bool withKsat);

// Physical ranges of the further values a snow type of
// "[LayeredSnowProperties]" gives the snow layers (after ParseSoilBlock):
//   DryDensity         10 .. 1000 kg/m3 (bounded by water; negative: dTModRhoDrySoil)
//   DryHeatCapacity    100 .. 10000 J/(kg K) (negative: dTModCDrySoil)
//   DryThermalConduct  0.001 .. 100 W/(m K) (negative: dTModLamDrySoil)
//   Par_tau            -10 .. 10
//   KMinFrozenSoil     0 .. 1 m/s (negative: dTModKmin)
//   maxratio           1 .. 1e12; ThicknessScaling above 0 .. 1000;
//   EvapMaxDepth, MaxInterflowDepth 0 .. 1000 m
// The first value outside writes "FATAL: <kind> <code>: <key> [of layer <i>]
// is <value>, outside <range>" and throws ModelError{30}.
void CheckSnowPropertyRanges(const soil_entry& entry, DiagnosticsLog& log, const char* kind);

// Key look-ups in a block's key area (text from "{" on). A key matches as a
// whole key: not preceded by a letter, digit or "_", and followed by optional
// white space and "=". The value is the text up to the next ";".
//
// Horizon count <= 0 ("layers"): counting mode, sets horizon_count and
// horizon_layers and returns the total number of layers. Otherwise fills
// target[1..n] horizon by horizon (a list shorter than the horizons repeats
// its last value) and target[0] = target[1], returning the horizon count.
// Returns 0 when the key is absent and -1 when its value is not a list of
// numbers. With `log`, a layer count is read as every integer of the control
// file ("5.0" is 5); one with a fraction or running on into letters ("5.5",
// "5x") stops with 29 naming `where` ("[soil_table] soil type 1") and the word.
int ReadLayerValues(soil_entry& entry, const std::string& keyArea, const std::string& key,
                    std::vector<double>* target, int horizonCount, DiagnosticsLog* log = nullptr,
                    const std::string& where = std::string());
// 1 read, 0 absent (target unchanged), -1 not a number (target unchanged).
int ReadSoilScalar(soil_entry& entry, const std::string& keyArea, const std::string& key, double& target);
// The seven grain fractions into grain_fractions: 1 read, 0 absent, -1 fewer
// than seven numbers.
int ReadGrainSizeDistribution(soil_entry& entry, const std::string& keyArea);

// Reads "[soil_table]" from the reader's open control file (the preprocessed
// copy) and returns N + 1 records, record 0 holding N in its code field.
// Model kind: 2 torvi-richards, 1 torvi-topmodel. Missing section: 17; bad
// block: 29; bad one-line entry or unequal layer counts: 30.
std::vector<soil_entry> ReadSoilTable(modelobject& reader, int modelKind);
