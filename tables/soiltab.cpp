#include "tables/soiltab.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "tables/tabletext.h"

namespace
{
constexpr int kSoilBlockError = 29;
constexpr int kSoilLineError = 30;
constexpr int kSoilRangeError = 30;

// Thrown inside the block parser; turned into the block's generic message.
struct SoilFailure
{
};
// A value outside its physical range (already named); the generic message
// follows with the range code.
struct RangeFailure
{
};

// "; layer <i> lies in horizon <h>" for a block entry (its values are
// written per horizon), empty for a one-line entry.
std::string HorizonNote(const soil_entry& s, int layer)
{
    int last = 0;
    for (int h = 1; h <= s.horizon_count && static_cast<std::size_t>(h) < s.horizon_layers.size(); ++h)
    {
        last += s.horizon_layers[static_cast<std::size_t>(h)];
        if (layer <= last)
            return "; layer " + std::to_string(layer) + " lies in horizon " + std::to_string(h);
    }
    return std::string();
}

// `note` (may be empty) follows the range.
[[noreturn]] void OutsideRange(DiagnosticsLog& log, const char* kind, int code, const char* key, int layer,
                               double value, const ValueRange& r, const std::string& note = std::string())
{
    if (layer > 0)
        ThrowFatal(log, kSoilRangeError, kind, " ", code, ": ", key, " of layer ", layer, " is ",
                   ExactText(value), ", outside ", r.Text(), note);
    ThrowFatal(log, kSoilRangeError, kind, " ", code, ": ", key, " is ", ExactText(value), ", outside ",
               r.Text(), note);
}

void CheckValue(DiagnosticsLog& log, const char* kind, int code, const char* key, int layer, double value,
                const ValueRange& r, const std::string& note = std::string())
{
    if (!r.Holds(value)) OutsideRange(log, kind, code, key, layer, value, r, note);
}

// Field capacity and maximum soil moisture (% of the volume) of the TOPMODEL
// soil models: the water held above field capacity, mSB - FCap, fills the
// pores that drain, so the field capacity cannot lie above the maximum. The
// saturated conductivity (m/s) is 0 (sealed) up to that of the coarsest
// gravel, as the van Genuchten ksat; a negative one drains water the soil
// does not hold into the baseflow. The suction at the wetting front (mm) is
// a height of 0 or more, up to 100 m (the finest clays hold about 1 m).
void CheckTopmodelSoilValues(const soil_entry& s, DiagnosticsLog& log, const char* kind)
{
    CheckValue(log, kind, s.code, "mSB", 0, s.mSB, ValueRange{0.0, 100.0, true, false});
    CheckValue(log, kind, s.code, "FCap", 0, s.FCap, ValueRange{0.0, s.mSB, false, false});
    CheckValue(log, kind, s.code, "ksat_topmodel", 0, s.ksat_topmodel, ValueRange{0.0, 1.0, false, false});
    CheckValue(log, kind, s.code, "suction", 0, s.suction, ValueRange{0.0, 1.0e5, false, false});
}

constexpr ValueRange kThicknessRange{0.001, 1000.0, false, false, "m"};
constexpr ValueRange kKsatRange{0.0, 1.0, true, false, "m/s"};
constexpr ValueRange kThetaSatRange{0.0, 1.0, true, false};
constexpr ValueRange kAlphaRange{0.0, 1000.0, true, false, "1/m"};
constexpr ValueRange kParNRange{1.0, 100.0, true, false};
constexpr ValueRange kParMRange{0.0, 1.0, true, true};
// Snow layers: from new snow (about 30 kg/m3) to ice (917 kg/m3), bounded by
// water; the heat capacity and conduction of the ice matrix (2090 J/(kg K),
// 2.2 W/(m K)) with room on both sides; the Mualem exponent of the fitted
// retention curves.
constexpr ValueRange kSnowDensityRange{10.0, 1000.0, false, false, "kg/m3"};
constexpr ValueRange kSnowHeatCapacityRange{100.0, 10000.0, false, false, "J/(kg K)"};
constexpr ValueRange kSnowConductivityRange{0.001, 100.0, false, false, "W/(m K)"};
constexpr ValueRange kMualemTauRange{-10.0, 10.0, false, false};
// Largest ratio of the conductivities of neighbouring layers.
constexpr ValueRange kMaxRatioRange{1.0, 1e12, false, false};
// Dry soil: the bulk density from peat to heavy minerals; heat capacity and
// conduction as for the snow layers (quartz conducts 8.8 W/(m K)).
constexpr ValueRange kDrySoilDensityRange{10.0, 5000.0, false, false, "kg/m3"};
// Macropores: threshold and capacity of the flow (mm/h as written), their
// reduction with depth and the depth they reach.
constexpr ValueRange kMacroFlowRange{0.0, 1e6, false, false, "mm/h"};
constexpr ValueRange kMacroReductionRange{0.0, 1000.0, false, false};
constexpr ValueRange kMacroDepthRange{0.0, 1000.0, false, false, "m"};

const char* const kValueDelimiters = " \t\r\n\v\f,;";

// Value of a key in the key area: the text between its "=" and the next ";"
// (or the end of the area). List keys take their last occurrence, scalars
// their first.
bool FindKeyValue(const std::string& area, const std::string& key, bool lastOccurrence, std::string& value)
{
    return textscan::KeyValueToSemicolon(
        area, key, lastOccurrence ? textscan::KeyRule::WholeKeyLast : textscan::KeyRule::WholeKeyFirst,
        value);
}

// Number tokens of a list value (separated by white space or ",").
std::vector<std::string> ValueTokens(const std::string& value)
{
    std::vector<std::string> pieces, tokens;
    Tokenize(value, kValueDelimiters, pieces, false);
    for (std::string& p : pieces)
        if (!p.empty()) tokens.push_back(std::move(p));
    return tokens;
}

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// Most layers a soil may have over all its horizons.
constexpr int kMaxSoilLayers = 10000;
}  // namespace

// ---------------------------------------------------------------------------
// key look-ups

int ReadLayerValues(soil_entry& entry, const std::string& keyArea, const std::string& key,
                    std::vector<double>* target, int horizonCount, DiagnosticsLog* log,
                    const std::string& where)
{
    std::string value;
    if (!FindKeyValue(keyArea, key, true, value)) return 0;
    const std::vector<std::string> tokens = ValueTokens(value);
    if (tokens.empty()) return -1;
    if (horizonCount <= 0)
    {
        // counting mode: one integer per horizon, the layers of that horizon
        std::vector<int> layers(1, 0);
        for (const std::string& t : tokens)
        {
            int l = 0;
            // the layer count sizes every per-layer list of the soil
            bool read = false;
            if (log)
            {
                read = tabletext::WholeInteger(*log, kSoilBlockError, where + " " + key, t, l);
            }
            else
            {
                const textscan::IntegerScan w = textscan::WholeWordInteger(t, INT_MIN, INT_MAX);
                read = w.result == textscan::IntegerWord::Read;
                l = static_cast<int>(w.value);
            }
            if (!read || l < 1 || l > kMaxSoilLayers - layers[0]) return -1;
            layers.push_back(l);
            layers[0] += l;
        }
        entry.horizon_count = static_cast<int>(layers.size()) - 1;
        entry.horizon_layers = layers;
        entry.layer_count = layers[0];
        return layers[0];
    }
    if (!target || entry.horizon_layers.size() < U(horizonCount) + 1) return -1;
    const int n = entry.horizon_layers[0];
    target->resize(U(n) + 1, 0.0);
    double last = 0.0;
    int layer = 0;
    for (int h = 1; h <= horizonCount; ++h)
    {
        // a list shorter than the horizons repeats its last value
        if (U(h) <= tokens.size() && !tabletext::WholeDouble(tokens[U(h) - 1], last)) return -1;
        for (int l = 0; l < entry.horizon_layers[U(h)] && layer < n; ++l) (*target)[U(++layer)] = last;
    }
    (*target)[0] = n >= 1 ? (*target)[1] : last;
    return horizonCount;
}

int ReadSoilScalar(soil_entry& /*entry*/, const std::string& keyArea, const std::string& key, double& target)
{
    std::string value;
    if (!FindKeyValue(keyArea, key, false, value)) return 0;
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || !std::isfinite(v)) return -1;
    target = v;
    return 1;
}

int ReadGrainSizeDistribution(soil_entry& entry, const std::string& keyArea)
{
    std::string value;
    if (!FindKeyValue(keyArea, "GrainSizeDist", false, value)) return 0;
    const std::vector<std::string> tokens = ValueTokens(value);
    if (tokens.size() < 7) return -1;
    double f[7];
    for (int k = 0; k < 7; ++k)
        if (!tabletext::WholeDouble(tokens[U(k)], f[k])) return -1;
    for (int k = 0; k < 7; ++k) entry.grain_fractions[k] = f[k];
    return 1;
}

// ---------------------------------------------------------------------------
// physical ranges

void CheckSoilRanges(const soil_entry& s, DiagnosticsLog& log, const char* kind, bool withKsat)
{
    struct List
    {
        const char* key;
        const std::vector<double>* values;
        ValueRange range;
    };
    const List lists[] = {{"thickness", &s.thickness, kThicknessRange},
                          {"ksat", &s.ksat, kKsatRange},
                          {"theta_sat", &s.theta_sat, kThetaSatRange},
                          {"alpha", &s.alpha, kAlphaRange},
                          {"Par_n", &s.Par_n, kParNRange},
                          {"Par_m", &s.Par_m, kParMRange}};
    for (int i = 1; i <= s.layer_count; ++i)
    {
        for (const List& l : lists)
        {
            if (!withKsat && l.values == &s.ksat) continue;
            if (l.values->size() <= U(i)) continue;
            CheckValue(log, kind, s.code, l.key, i, (*l.values)[U(i)], l.range, HorizonNote(s, i));
        }
        if (s.theta_res.size() > U(i) && s.theta_sat.size() > U(i))
            CheckValue(log, kind, s.code, "theta_res", i, s.theta_res[U(i)],
                       ValueRange{0.0, s.theta_sat[U(i)], false, true}, HorizonNote(s, i));
    }
}

namespace
{
// The further values of a block entry beyond those of CheckSoilRanges: the
// dry values that feed the soil heat (and give a snow layer its room,
// thickness x density), the Mualem exponent, frozen soil, macropores and the
// layer geometry. A negative dry value or KMinFrozenSoil takes the heat
// model's value of [heat_transfer] (kept so); `density` is the range of the
// dry density (soil or snow). Macropore values as written (mm/h).
void CheckFurtherRanges(const soil_entry& s, DiagnosticsLog& log, const char* kind, const ValueRange& density,
                        bool macroporesAsWritten)
{
    struct List
    {
        const char* key;
        const std::vector<double>* values;
        ValueRange range;
        const char* negative;  // the value a negative one takes, null: none is allowed
    };
    const List lists[] = {
        {"DryDensity", &s.DryDensity, density, "dTModRhoDrySoil"},
        {"DryHeatCapacity", &s.DryHeatCapacity, kSnowHeatCapacityRange, "dTModCDrySoil"},
        {"DryThermalConduct", &s.DryThermalConduct, kSnowConductivityRange, "dTModLamDrySoil"},
        {"Par_tau", &s.Par_tau, kMualemTauRange, nullptr},
    };
    for (int i = 1; i <= s.layer_count; ++i)
        for (const List& l : lists)
        {
            if (l.values->size() <= U(i)) continue;
            const double v = (*l.values)[U(i)];
            if (l.negative && v < 0.0) continue;
            if (!l.range.Holds(v))
                OutsideRange(log, kind, s.code, l.key, i, v, l.range,
                             (l.negative ? std::string(" (a negative value takes ") + l.negative +
                                               " of [heat_transfer])"
                                         : std::string()) +
                                 HorizonNote(s, i));
        }
    struct Scalar
    {
        const char* key;
        double value;
        ValueRange range;
        bool negativeIsUnset;
        bool macropore;
    };
    const Scalar scalars[] = {
        {"KMinFrozenSoil", s.KMinFrozenSoil, ValueRange{0.0, 1.0, false, false, "m/s"}, true, false},
        {"maxratio", s.maxratio, kMaxRatioRange, false, false},
        {"ThicknessScaling", s.ThicknessScaling, ValueRange{0.0, 1000.0, true, false}, false, false},
        {"EvapMaxDepth", s.EvapMaxDepth, ValueRange{0.0, 1000.0, false, false, "m"}, false, false},
        {"MaxInterflowDepth", s.MaxInterflowDepth, ValueRange{0.0, 1000.0, false, false, "m"}, false, false},
        {"PMacroThresh", s.PMacroThresh, kMacroFlowRange, false, true},
        {"MacroCapacity", s.MacroCapacity, kMacroFlowRange, false, true},
        {"CapacityRedu", s.CapacityRedu, kMacroReductionRange, false, true},
        {"MacroDepth", s.MacroDepth, kMacroDepthRange, false, true},
    };
    for (const Scalar& c : scalars)
    {
        if (c.negativeIsUnset && c.value < 0.0) continue;
        if (c.macropore && !macroporesAsWritten) continue;
        if (!c.range.Holds(c.value))
            OutsideRange(log, kind, s.code, c.key, 0, c.value, c.range,
                         c.negativeIsUnset ? " (a negative value takes dTModKmin of [heat_transfer])" : "");
    }
}
}  // namespace

// The values of a snow type that the snow layers use beyond those of
// CheckSoilRanges, the dry density bounded by water (the block's macropore
// values are converted by then and checked by ParseSoilBlock).
void CheckSnowPropertyRanges(const soil_entry& s, DiagnosticsLog& log, const char* kind)
{
    CheckFurtherRanges(s, log, kind, kSnowDensityRange, false);
}

// ---------------------------------------------------------------------------
// block entries

namespace
{
// The hydraulic tables of layers 0 .. n and the (empty) tables of frozen soil.
void BuildLayerTables(soil_entry& s, int n)
{
    const std::size_t size = U(n) + 1;
    s.k_table_size = soil_entry::kTableSize;
    s.suction_table_size = soil_entry::kTableSize;
    for (int i = 0; i <= n; ++i) s.BuildHydraulicTables(i);
    s.liquid_saturation_table.assign(size, std::vector<double>(U(s.frozen_steps) + 1, 0.0));
    s.liquid_saturation_slope.assign(size, std::vector<double>(U(s.frozen_steps) + 1, 0.0));
    s.freezing_shift_table.assign(size, std::vector<double>(U(s.frozen_steps) + 1, 0.0));
}

// The keys of one block (the text from "{" on) as the block reader takes
// them: a value that is present but cannot be read fails the block.
struct SoilKeys
{
    soil_entry& s;
    const std::string& area;

    // A value per horizon; false when the key is absent.
    bool List(const char* key, std::vector<double>& target) const
    {
        const int r = ReadLayerValues(s, area, key, &target, s.horizon_count);
        if (r < 0) throw SoilFailure{};
        return r > 0;
    }
    // A single value, the fallback when the key is absent (false then).
    bool Scalar(const char* key, double& target, double fallback) const
    {
        target = fallback;
        const int r = ReadSoilScalar(s, area, key, target);
        if (r < 0) throw SoilFailure{};
        return r > 0;
    }
};

// The layers of the horizons and their required hydraulic values, the
// evaporation depth and the scaled thicknesses. Gives the number of layers n.
int ReadHorizons(const SoilKeys& keys, DiagnosticsLog& log, const std::string& where)
{
    soil_entry& s = keys.s;
    const std::string& area = keys.area;
    auto list = [&](const char* key, std::vector<double>& target) { return keys.List(key, target); };
    auto scalar = [&](const char* key, double& target, double fallback)
    { return keys.Scalar(key, target, fallback); };

    // [soil_table] layers: number of layers of each horizon, required
    s.horizon_count = -1;
    const int n = ReadLayerValues(s, area, "layers", nullptr, -1, &log, where);
    if (n <= 0) throw SoilFailure{};
    const std::size_t size = U(n) + 1;
    for (std::vector<double>* v :
         {&s.thickness, &s.ksat, &s.theta_sat, &s.theta_res, &s.Par_m, &s.Par_n, &s.alpha, &s.Par_tau,
          &s.k_recession, &s.DryHeatCapacity, &s.DryDensity, &s.DryThermalConduct})
        v->assign(size, 0.0);

    // [soil_table] per horizon, required: ksat saturated conductivity (m/s), theta_sat and
    // theta_res water contents (-), alpha (1/m) and Par_n (-) of van Genuchten, thickness of each
    // layer of the horizon (m)
    if (!list("ksat", s.ksat) || !list("theta_sat", s.theta_sat) || !list("theta_res", s.theta_res) ||
        !list("alpha", s.alpha) || !list("Par_n", s.Par_n) || !list("thickness", s.thickness))
        throw SoilFailure{};

    // [soil_table] EvapMaxDepth: depth of soil evaporation (m), default the first layer's thickness
    scalar("EvapMaxDepth", s.EvapMaxDepth, s.thickness[1]);
    // [soil_table] ThicknessScaling: factor on all layer thicknesses (-), default 1
    if (scalar("ThicknessScaling", s.ThicknessScaling, 1.0) && s.ThicknessScaling != 1.0)
        LogMessage(log, "INFO: Soil layers for landuse ", s.code, " will be scaled by a factor of ",
                   s.ThicknessScaling);
    s.total_depth = 0.0;
    for (int i = 0; i <= n; ++i)
    {
        s.thickness[U(i)] *= s.ThicknessScaling;
        if (i >= 1) s.total_depth += s.thickness[U(i)];
    }
    return n;
}

// The grain-size distribution: seven fractions that add up to 1, sand above
// 0 and none negative; without the key a third each of sand, silt and clay.
void ReadGrainSizes(soil_entry& s, DiagnosticsLog& log, const std::string& area)
{
    // [soil_table] GrainSizeDist: fractions of sand, silt, clay, stones1..4 (-), default
    // 0.3333 0.3333 0.3334 0 0 0 0
    const int grain = ReadGrainSizeDistribution(s, area);
    if (grain < 0) throw SoilFailure{};
    if (grain > 0)
    {
        double sum = 0.0;
        bool negative = false;
        for (int k = 0; k < 7; ++k)
        {
            sum += s.grain_fractions[k];
            if (k > 0 && s.grain_fractions[k] < 0) negative = true;
        }
        if (!(s.grain_fractions[0] > 0))
        {
            LogMessage(log,
                       "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: ", s.code,
                       "\n", area);
            throw SoilFailure{};
        }
        if (negative)
        {
            LogMessage(log,
                       "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be "
                       ">0)\nsoil type: ",
                       s.code, "\n", area);
            throw SoilFailure{};
        }
        if (std::fabs(sum - 1.0) > 1e-4)
        {
            LogMessage(log,
                       "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) "
                       "must be 1.0\n soil type: ",
                       s.code, "\n", area);
            throw SoilFailure{};
        }
    }
    else
    {
        const double defaults[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
        for (int k = 0; k < 7; ++k) s.grain_fractions[k] = defaults[k];
    }
}

// The optional parameters of silting-up, the conductivity decay, macropores,
// dry soil, frozen soil and TOPMODEL, each with its default.
void ReadOptionalParameters(const SoilKeys& keys)
{
    soil_entry& s = keys.s;
    const std::size_t size = s.thickness.size();
    auto list = [&](const char* key, std::vector<double>& target) { return keys.List(key, target); };
    auto scalar = [&](const char* key, double& target, double fallback)
    { return keys.Scalar(key, target, fallback); };

    // [soil_table] SU_PAR00 .. SU_PAR10: silting-up parameters, default 0
    for (int i = 0; i <= 10; ++i)
    {
        const std::string key = (i < 10 ? "SU_PAR0" : "SU_PAR") + std::to_string(i);
        scalar(key.c_str(), s.SU_PAR[i], 0.0);
    }

    // [soil_table] Par_tau: Mualem exponent per horizon (-), default 0.5
    if (!list("Par_tau", s.Par_tau)) s.Par_tau.assign(size, 0.5);
    // [soil_table] k_recession: decay base of ksat per metre within a horizon (-), default 1
    if (!list("k_recession", s.k_recession)) s.k_recession.assign(size, 1.0);

    // [soil_table] macropores: PMacroThresh threshold (mm/h, default 1000), MacroCapacity (mm/h,
    // default 0), CapacityRedu reduction with depth (-, default 1), MacroDepth (m, default 1)
    scalar("PMacroThresh", s.PMacroThresh, 1000.0);
    scalar("MacroCapacity", s.MacroCapacity, 0.0);
    scalar("CapacityRedu", s.CapacityRedu, 1.0);
    scalar("MacroDepth", s.MacroDepth, 1.0);

    // [soil_table] dry soil per horizon: DryHeatCapacity (J/(kg K)), DryDensity (kg/m3),
    // DryThermalConduct (W/(m K)); default -1 (the soil-heat model's own)
    if (!list("DryHeatCapacity", s.DryHeatCapacity)) s.DryHeatCapacity.assign(size, -1.0);
    if (!list("DryDensity", s.DryDensity)) s.DryDensity.assign(size, -1.0);
    if (!list("DryThermalConduct", s.DryThermalConduct)) s.DryThermalConduct.assign(size, -1.0);

    // [soil_table] KMinFrozenSoil: lowest conductivity of frozen soil (m/s), default unset (-1)
    double kMin = 0.0;
    if (scalar("KMinFrozenSoil", kMin, 0.0))
    {
        s.KMinFrozenSoil = kMin;
        s.log_KMinFrozenSoil = kMin > 0 ? std::log(kMin) : -27.631;
    }

    // [soil_table] maxratio: limit of the conductivity ratio of neighbouring layers, default 1000
    scalar("maxratio", s.maxratio, 1000.0);
    // [soil_table] TOPMODEL values: FCap field capacity (%, default 25), mSB maximum soil moisture
    // (%, default 35), ksat_topmodel (m/s, default 1e-5), suction (mm, default 300)
    scalar("FCap", s.FCap, 25.0);
    scalar("mSB", s.mSB, 35.0);
    scalar("ksat_topmodel", s.ksat_topmodel, 0.00001);
    scalar("suction", s.suction, 300.0);
    s.drainable_porosity = (s.mSB - s.FCap) * 0.01;

    // [soil_table] Par_m: van Genuchten m per horizon, default 1 - 1/n
    if (!list("Par_m", s.Par_m))
        for (std::size_t i = 0; i < size; ++i) s.Par_m[i] = s.Par_n[i] != 0.0 ? 1.0 - 1.0 / s.Par_n[i] : 0.0;

    // [soil_table] MaxInterflowDepth: depth limit of the conductivity decay (m), default 2
    scalar("MaxInterflowDepth", s.MaxInterflowDepth, 2.0);
}

// The hydraulic tables of layers 0 .. n, the tables of frozen soil, and the
// conductivity decaying with depth within each horizon.
void BuildTablesAndConductivityDecay(soil_entry& s, int n)
{
    BuildLayerTables(s, n);

    // Conductivity decays with the depth of the layer middle below the top
    // of its horizon, down to MaxInterflowDepth (depth of the layer middle
    // below the surface).
    double z = 0.0, o = 0.0;
    int i = 0;
    bool below = false;
    for (int h = 1; h <= s.horizon_count && !below; ++h)
    {
        for (int l = 1; l <= s.horizon_layers[U(h)] && i < n; ++l)
        {
            ++i;
            const double d = s.thickness[U(i)];
            z = i == 1 ? d / 2.0 : z + (s.thickness[U(i) - 1] + d) / 2.0;
            o = l == 1 ? d / 2.0 : o + (s.thickness[U(i) - 1] + d) / 2.0;
            if (z > s.MaxInterflowDepth)
            {
                below = true;
                break;
            }
            s.ksat[U(i)] *= std::pow(s.k_recession[U(i)], o);
        }
    }
}
}  // namespace

void ParseSoilBlock(soil_entry& s, DiagnosticsLog& log, const std::string& text, const char* kind)
{
    if (text.find("MultipleHorizons") == std::string::npos)
        ThrowFatal(log, kSoilBlockError, "soil table definition method unknown ", text);
    const std::size_t brace = text.find('{');
    const std::string area = brace == std::string::npos ? text : text.substr(brace);
    // a code that is no whole number is named here, alone
    std::string name;
    const bool snow = std::string(kind).find("snow") != std::string::npos;
    const bool headRead = tabletext::ReadBlockHead(
        log, kSoilBlockError, snow ? "[LayeredSnowProperties]" : "[soil_table]", text, s.code, name);
    try
    {
        if (!headRead || brace == std::string::npos) throw SoilFailure{};
        s.name = name;

        const SoilKeys keys{s, area};
        const int n = ReadHorizons(
            keys, log,
            (snow ? std::string() : std::string("[soil_table] ")) + kind + " " + std::to_string(s.code));
        ReadGrainSizes(s, log, area);
        ReadOptionalParameters(keys);

        // values the soil column cannot hold stop here, before any table is built
        try
        {
            CheckSoilRanges(s, log, kind, true);
            CheckTopmodelSoilValues(s, log, kind);
            for (int i = 1; i <= n; ++i)
                CheckValue(log, kind, s.code, "k_recession", i, s.k_recession[U(i)],
                           ValueRange{0.0, 1000.0, true, false}, HorizonNote(s, i));
            CheckFurtherRanges(s, log, kind, snow ? kSnowDensityRange : kDrySoilDensityRange, true);
        }
        catch (const ModelError&)
        {
            throw RangeFailure{};
        }

        // macropore values from mm/h to m/s
        s.PMacroThresh /= 3600000.0;
        s.MacroCapacity /= 3600000.0;
        BuildTablesAndConductivityDecay(s, n);
    }
    catch (const RangeFailure&)
    {
        ThrowFatal(log, kSoilRangeError, "Soil table code ", s.code, ": some values could not be read\n",
                   area);
    }
    catch (...)
    {
        ThrowFatal(log, kSoilBlockError, "Soil table code ", s.code, ": some values could not be read\n",
                   area);
    }
}

// ---------------------------------------------------------------------------
// one-line entries

void ParseSoilLine(soil_entry& s, DiagnosticsLog& log, const std::string& line, int modelKind)
{
    std::istringstream in(line);
    std::string token;
    auto fail = [&]() {
        ThrowFatal(log, kSoilLineError, "soil table code ", s.code, ": some values could not be read\n",
                   line);
    };
    auto nextReal = [&](double& v)
    {
        if (!(in >> token) || !tabletext::WholeDouble(token, v)) fail();
    };
    // integers as every integer of the control file ("1.0" is 1); a word
    // that is no whole number is named first, then the entry
    auto nextInt = [&](int& v, const std::string& what)
    {
        if (!tabletext::NextWholeInteger(in, log, kSoilLineError, "[soil_table] " + what, v)) fail();
    };
    const auto ofType = [&](const char* what) { return what + (" of soil type " + std::to_string(s.code)); };

    // soil code and name (one word)
    nextInt(s.code, "code of the entry in one line");
    if (!(in >> token)) fail();
    s.name = token.substr(0, 199);
    // field capacity (%), maximum soil moisture (%), saturated conductivity
    // (m/s) and suction of the TOPMODEL variant
    nextReal(s.FCap);
    nextReal(s.mSB);
    nextReal(s.ksat_topmodel);
    nextReal(s.suction);
    s.drainable_porosity = (s.mSB - s.FCap) * 0.01;
    CheckTopmodelSoilValues(s, log, "soil type");
    if (modelKind != 2) return;

    // torvi-richards: method (must be 1: van Genuchten), theta_sat, theta_res,
    // alpha (1/m), n, number of layers (at least 2), layer thickness d (m),
    // maxratio, conductivity reduction factor per metre
    nextInt(s.method, ofType("method"));
    if (s.method != 1)
    {
        LogMessage(log, "FATAL: error reading soil parameters for soil type ", s.code,
                   ": only old method 1 (van-Genuchten Parameter) is supported in Torvi newer than 6.4.\n",
                   "Use the new soil type table format instead.");
        fail();
    }
    double thetaSat = 0, thetaRes = 0, a = 0, n = 0;
    nextReal(thetaSat);
    nextReal(thetaRes);
    nextReal(a);
    nextReal(n);
    int layers = 0;
    nextInt(layers, ofType("number of layers"));
    if (layers < 2)
    {
        LogMessage(log, "FATAL: soil type ", s.code,
                   ": an entry in one line needs at least 2 soil layers (here: ", layers, ")");
        fail();
    }
    s.layer_count = layers;
    const std::size_t size = U(layers) + 1;
    s.thickness.assign(size, 0.0);
    s.ksat.assign(size, 0.0);
    s.theta_sat.assign(size, thetaSat);
    s.theta_res.assign(size, thetaRes);
    s.alpha.assign(size, a);
    s.Par_n.assign(size, n);
    s.Par_m.assign(size, 1.0 - 1.0 / n);
    s.Par_tau.assign(size, 0.5);
    double d = 0;
    nextReal(d);
    s.thickness[0] = d;
    nextReal(s.maxratio);
    nextReal(s.k_reduction);

    // values the soil column cannot hold stop here, before any table is built
    try
    {
        const char* kind = "soil type";
        CheckValue(log, kind, s.code, "theta_sat", 0, thetaSat, kThetaSatRange);
        CheckValue(log, kind, s.code, "theta_res", 0, thetaRes, ValueRange{0.0, thetaSat, false, true});
        CheckValue(log, kind, s.code, "alpha", 0, a, kAlphaRange);
        CheckValue(log, kind, s.code, "n", 0, n, kParNRange);
        CheckValue(log, kind, s.code, "layer thickness", 0, d,
                   ValueRange{0.0, kThicknessRange.hi, false, false});
        CheckValue(log, kind, s.code, "saturated conductivity", 0, s.ksat_topmodel, kKsatRange);
        CheckValue(log, kind, s.code, "conductivity reduction factor", 0, s.k_reduction,
                   ValueRange{0.0, 1000.0, true, false});
        CheckValue(log, kind, s.code, "maxratio", 0, s.maxratio, kMaxRatioRange);
    }
    catch (const ModelError&)
    {
        fail();
    }

    BuildLayerTables(s, layers);

    if (d < 0.1)
    {
        LogMessage(log, "FATAL: \nerror soil type ", s.code, ":\nthickness of single layers (here ", d,
                   " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here ", 0.05,
                   " m)");
        fail();
    }
    // a thin top layer of 5 cm, the rest of the first d metres, then layers of d
    s.thickness[1] = 0.05;
    s.thickness[2] = d - 0.05;
    for (int i = 3; i <= layers; ++i) s.thickness[U(i)] = d;
    // conductivity decays with the depth of the layer middle, down to 2 m
    s.ksat[1] = s.ksat_topmodel * std::pow(s.k_reduction, 0.025);
    s.ksat[2] = s.ksat_topmodel * std::pow(s.k_reduction, 0.05 + (d - 0.05) / 2.0);
    for (int i = 3; i <= layers; ++i)
    {
        const double z = (i - 1.5) * d;
        s.ksat[U(i)] = z <= 2.0 ? s.ksat_topmodel * std::pow(s.k_reduction, z) : s.ksat[U(i) - 1];
    }

    // Fields a one-line entry does not give: one horizon of all layers, no
    // decay within it, the block defaults otherwise.
    s.ksat[0] = s.ksat[1];
    s.k_recession.assign(size, 1.0);
    s.horizon_count = 1;
    s.horizon_layers = {layers, layers};
    s.MaxInterflowDepth = 2.0;
    s.ThicknessScaling = 1.0;
    s.total_depth = 0.0;
    for (int i = 1; i <= layers; ++i) s.total_depth += s.thickness[U(i)];
    for (double& p : s.SU_PAR) p = 0.0;
    s.DryHeatCapacity.assign(size, -1.0);
    s.DryDensity.assign(size, -1.0);
    s.DryThermalConduct.assign(size, -1.0);
}

// ---------------------------------------------------------------------------
// the section

std::vector<soil_entry> ReadSoilTable(modelobject& reader, int modelKind)
{
    DiagnosticsLog& log = *reader.log;
    // [soil_table]: section of the soil types, required
    reader.SeekSection("[soil_table]", true);
    std::FILE* file = reader.controlFile;
    // [soil_table] first line: number of soil types N, no default
    int count = 0;
    std::string rest;
    reader.ReadControlValue(file, "%d", &count, "[soil_table]", rest);
    if (count < 0)
        ThrowFatal(log, kSoilLineError, "soil table: the number of soil types must not be negative (", count,
                   ")");
    CheckEntryCount(log, kSoilLineError, "[soil_table]", count);

    std::vector<soil_entry> table(U(count) + 1);
    table[0].code = count;
    for (int j = 1; j <= count; ++j) table[U(j)].code = j;

    std::string line;
    for (int j = 1; j <= count; ++j)
    {
        soil_entry& entry = table[U(j)];
        if (!tabletext::ReadTableLine(file, line))
            ThrowFatal(log, kSoilLineError, "soil table code ", j, ": the section ends before soil type ", j,
                       " of ", count);
        if (line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
            line.find('{') != std::string::npos)
        {
            std::string block = line;
            std::string stop;
            if (!tabletext::CompleteTableBlock(file, block, std::string::npos, &stop))
                ThrowFatal(log, kSoilBlockError, "Soil table code ", j,
                           tabletext::OpenBlockMessage(block, stop));
            ParseSoilBlock(entry, log, block);
        }
        else
        {
            ParseSoilLine(entry, log, line, modelKind);
        }
        if (j >= 2)
        {
            const soil_entry& previous = table[U(j) - 1];
            if (entry.layer_count != previous.layer_count)
                ThrowFatal(log, kSoilLineError,
                           "the numbers of soil layers has to be equal for all soil types\n(here: soil type ",
                           entry.code, ": ", entry.layer_count, " layers, but soil type ", previous.code,
                           ": ", previous.layer_count, " layers)\n\n");
        }
    }
    return table;
}
