// The "[landuse_table]" reader: old one-line entries, block entries with
// their method keyword, the integer day lists and the physical ranges of the
// seasonal parameters.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "kernel/modelobj.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"
#include "tables/landuse.h"
#include "tables/tabletext.h"

namespace
{
// Error code of a bad entry of the land-use table.
constexpr int kLanduseEntryError = 29;

// Separators of the integer day lists of a block.
const char* const kDayListDelimiters = " \t\r\n\v\f;,";

// Thrown inside the block parser; turned into the generic message and 29.
struct BlockFailure
{
};

// Largest magnitude of a fix-point day.
constexpr int kMaxJulDay = 100000;

// Number at the start of a scalar value, trailing text ignored; 0 when the
// value does not begin with a number. False for a number that is not
// finite; `length` is the length of the number.
bool LeadingReal(const std::string& value, double& result, std::size_t& length)
{
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    length = static_cast<std::size_t>(end - value.c_str());
    result = length == 0 ? 0.0 : v;
    return std::isfinite(result);
}

// Integer day list of the key `key` of land use `code`: the pieces of the
// value split at blanks, tabs, line ends, ";" and ","; every piece must be an
// integer, read as every integer of the control file ("130.0" is day 130; a
// day with a fraction such as "130.5" is refused naming it). Returns the days
// in 1..n and element 0 = day n - 366 (empty list: just {-9999}).
bool ParseDayList(DiagnosticsLog& log, const char* key, int code, const std::string& value,
                  std::vector<int>& days)
{
    std::vector<std::string> pieces;
    Tokenize(value, kDayListDelimiters, pieces, false);
    std::vector<int> result(1, -9999);
    const std::string description =
        std::string("[landuse_table] ") + key + " of land use " + std::to_string(code);
    for (const std::string& p : pieces)
    {
        if (p.empty()) continue;
        int d = 0;
        if (!tabletext::WholeInteger(log, kLanduseEntryError, description, p, d)) return false;
        result.push_back(d);
    }
    if (result.size() > 1) result[0] = static_cast<int>(static_cast<long long>(result.back()) - 366);
    days.swap(result);
    return true;
}

const char* const kMethodKeywords[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                       "DynamicPhenology_3", "DynamicPhenology_4"};
}  // namespace

// ---------------------------------------------------------------------------
// old one-line entry

void landuse_entry::ParseOneLineEntry(DiagnosticsLog& log, const std::string& line, int modelKind)
{
    std::istringstream in(line);
    std::string token;
    int code = code_;
    auto fail = [&]()
    {
        ThrowFatal(log, kLanduseEntryError, "landuse table code ", code, ": some values could not be read\n",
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
        if (!tabletext::NextWholeInteger(in, log, kLanduseEntryError, "[landuse_table] " + what, v)) fail();
    };

    // code, name and albedo
    nextInt(code, "code of the entry in one line");
    std::string name;
    if (!(in >> name)) fail();
    double albedo = 0;
    nextReal(albedo);

    // 12 monthly canopy resistances (s/m), January .. December
    std::vector<double> rsc(14, 0.0);
    for (int m = 1; m <= 12; ++m) nextReal(rsc[static_cast<std::size_t>(m)]);
    // 4 fix-point days, then LAI, roughness length Z0 (m), vegetation cover
    // (0..1) and root depth (m) at these days
    std::vector<int> days(5, 0);
    for (int i = 1; i <= 4; ++i)
        nextInt(days[static_cast<std::size_t>(i)],
                "fix-point day " + std::to_string(i) + " of land use " + std::to_string(code));
    std::vector<double> lai(5), z0(5), vcf(5), rootDepth(5);
    for (std::vector<double>* list : {&lai, &z0, &vcf, &rootDepth})
    {
        for (int i = 1; i <= 4; ++i) nextReal((*list)[static_cast<std::size_t>(i)]);
        (*list)[0] = (*list)[4];
    }
    // torvi-richards only: root distribution parameter and suction (m) of the
    // dry-side transpiration reduction
    double rootDist = 0, hReduDry = 0;
    if (modelKind == 2)
    {
        nextReal(rootDist);
        nextReal(hReduDry);
    }

    code_ = code;
    name_ = name.substr(0, 199);
    method_ = kLanduseMethodOneLine;
    N_ = 4;
    Albedo_.assign(5, albedo);
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    rsc_ = rsc;
    rs_evaporation_ = rsc;
    rs_interception_.assign(14, 20.0);
    days[0] = days[4] - 366;
    JulDays_ = days;
    LAI_ = lai;
    Z0_ = z0;
    VCF_ = vcf;
    RootDepth_ = rootDepth;
    AltDep_ = {-0.025, 0.025, 0.025, -0.025, -0.025};
    TReduWet_ = 0.95;
    LimitReduWet_ = 0.0;
    RootDist_ = rootDist;
    HReduDry_ = hReduDry;
    // Old entries have no surface-routing or frozen-soil lists: they get the
    // defaults of an entry without these keys.
    SR_StemDiameter_.assign(5, 0.01);
    SR_ResidCovrg_.assign(5, 0.01);
    NFactor_.assign(5, -9999.9);
    try
    {
        CheckLanduseRanges(*this, log);
    }
    catch (const ModelError&)
    {
        fail();
    }
}

bool landuse_entry::ReadValueList(const std::string& blockText, const std::string& key,
                                  std::vector<double>& values, int n)
{
    if (n < 1) return false;
    std::string value;
    if (!tabletext::FirstKeyValue(blockText, key, value)) return false;
    std::istringstream in(value);
    std::vector<double> read(static_cast<std::size_t>(n) + 1, 0.0);
    std::string token;
    for (int i = 1; i <= n; ++i)
    {
        if (!(in >> token) || !tabletext::WholeDouble(token, read[static_cast<std::size_t>(i)])) return false;
    }
    read[0] = read[static_cast<std::size_t>(n)];
    values.swap(read);
    return true;
}

// ---------------------------------------------------------------------------
// physical ranges

void CheckLanduseRanges(const landuse_entry& e, DiagnosticsLog& log)
{
    // Bounds from the physics of the parameters only, not from typical
    // values: a resistance is 0 or more (rsc = 0 is a surface without
    // stomatal control such as open water; a very large rs_evaporation switches
    // soil evaporation off), a leaf area index is 0 or more, and a roughness
    // length must lie above 0 for the logarithmic wind profile. Albedo,
    // vegetation cover and residue cover are shares of 0 .. 1; a root reaches
    // no deeper than 100 m (the deepest known, about 70 m). The root shape
    // (1 - x)(1 + RootDist x) over the relative depth x of the root zone is
    // nowhere negative only for RootDist of -1 or more; wet stress starts at
    // the share TReduWet of the saturated water content and leaves the share
    // LimitReduWet of the uptake at saturation; dry stress starts at the
    // suction HReduDry (m), below the wilting point of 150 m, which the
    // phenology's moisture stress (theta - HReduDry) / (150 - HReduDry)
    // divides by. Every value must be a finite number.
    constexpr ValueRange kResistance{0.0, kNoUpperBound, false, false, "s/m"};
    constexpr ValueRange kShare{0.0, 1.0};
    struct Scalar
    {
        const char* key;
        double value;
        ValueRange range;
    };
    const Scalar scalars[] = {
        {"RootDist", e.GetRootDist(), ValueRange{-1.0, kNoUpperBound}},
        {"TReduWet", e.GetTReduWet(), kShare},
        {"LimitReduWet", e.GetLimitReduWet(), kShare},
        {"HReduDry", e.GetHReduDry(), ValueRange{0.0, kWiltingSuction, false, true, "m"}}};
    for (const Scalar& s : scalars)
        if (!s.range.Holds(s.value))
            ThrowFatal(log, kLanduseEntryError, "parameter \"", s.key, "\" of land use ", e.GetLanduseCode(),
                       ": ", s.value, " is outside ", s.range.Text());

    struct List
    {
        const char* key;
        const std::vector<double>& values;
        ValueRange range;
    };
    const List lists[] = {{"rsc", e.GetCanopyResistances(), kResistance},
                          {"rs_interception", e.GetInterceptionResistances(), kResistance},
                          {"rs_evaporation", e.GetEvaporationResistances(), kResistance},
                          {"LAI", e.GetLAIs(), ValueRange{0.0, kNoUpperBound}},
                          {"Z0", e.GetRoughnessLengths(), ValueRange{0.0, kNoUpperBound, true, false, "m"}},
                          {"Albedo", e.GetAlbedos(), kShare},
                          {"VCF", e.GetVegetationCovers(), kShare},
                          {"RootDepth", e.GetRootDepths(), ValueRange{0.0, kDeepestRoot, false, false, "m"}},
                          {"SR_ResidCovrg", e.GetSR_ResidCovrgs(), kShare}};
    // monthly lists (old one-line entries) have 12 values, the others one per fix point
    const int monthly = e.GetMethod() == kLanduseMethodOneLine ? 12 : 0;
    for (const List& l : lists)
    {
        const bool perMonth = monthly > 0 && l.values.size() == 14;
        const int last = perMonth ? monthly : e.GetFixPointCount();
        for (int i = 1; i <= last && static_cast<std::size_t>(i) < l.values.size(); ++i)
        {
            const double v = l.values[static_cast<std::size_t>(i)];
            if (l.range.Holds(v)) continue;
            ThrowFatal(log, kLanduseEntryError, "parameter \"", l.key, "\" of land use ", e.GetLanduseCode(),
                       ": ", v, perMonth ? " in month " : " at fix point ", i, " is outside ",
                       l.range.Text());
        }
    }
}

// ---------------------------------------------------------------------------
// block entries

void ReadJulDays(landuse_entry& entry, DiagnosticsLog& log, const std::string& blockText)
{
    std::string value;
    std::vector<int> days;
    if (!tabletext::FirstKeyValue(blockText, "JulDays", value) ||
        !ParseDayList(log, "JulDays", entry.code_, value, days) || days.size() < 2)
        throw ModelError{kLanduseEntryError};
    // Days far beyond a year would overflow the day arithmetic of the
    // phenology (last day - 366, altitude shifts).
    constexpr ValueRange kDays{-kMaxJulDay, kMaxJulDay};
    for (std::size_t i = 1; i < days.size(); ++i)
    {
        if (!kDays.Holds(days[i]))
        {
            LogMessage(log, "FATAL: Error in Landuse Table (Code: ", entry.code_, "): JulDays value ",
                       days[i], " is outside ", kDays.Text());
            throw ModelError{kLanduseEntryError};
        }
    }
    days[0] = days.back() - 366;
    const int n = static_cast<int>(days.size()) - 1;
    if (entry.method_ == kLanduseMethodDynPhen3)
    {
        if (days[1] != 1)
        {
            LogMessage(log, "FATAL: Error in Landuse Table (Code: ", entry.code_,
                       "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not ",
                       days[1]);
            throw ModelError{kLanduseEntryError};
        }
        if (days[static_cast<std::size_t>(n)] != 366)
        {
            LogMessage(log, "FATAL: Error in Landuse Table (Code: ", entry.code_,
                       "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not ",
                       days[static_cast<std::size_t>(n)]);
            throw ModelError{kLanduseEntryError};
        }
    }
    entry.N_ = n;
    entry.JulDays_.swap(days);
}

void ReadSoilTillage(landuse_entry& entry, DiagnosticsLog& log, const std::string& blockText)
{
    std::string value;
    if (!tabletext::FirstKeyValue(blockText, "SoilTillage", value))
    {
        entry.SoilTillage_.assign(1, -9999);
        entry.SoilTillageCount_ = 0;
        return;
    }
    std::vector<int> days;
    if (!ParseDayList(log, "SoilTillage", entry.code_, value, days)) throw ModelError{kLanduseEntryError};
    entry.SoilTillageCount_ = static_cast<int>(days.size()) - 1;
    entry.SoilTillage_.swap(days);
}

namespace
{
// Key lookup of one block (the text from "{" on) with the failure rules of
// the block reader.
class BlockKeys
{
public:
    BlockKeys(DiagnosticsLog& log, const std::string& area, int code) : log_(log), area_(area), code_(code) {}

    bool Has(const char* key, std::string& value) const
    {
        return tabletext::FirstKeyValue(area_, key, value);
    }

    double RequiredReal(const char* key) const
    {
        std::string v;
        if (!Has(key, v)) throw BlockFailure{};
        return Real(key, v);
    }
    double OptionalReal(const char* key, double fallback) const
    {
        std::string v;
        return Has(key, v) ? Real(key, v) : fallback;
    }
    int OptionalInt(const char* key, int fallback) const
    {
        std::string v;
        return Has(key, v) ? Int(key, v) : fallback;
    }
    // Required phenology parameter: a missing key is named first.
    double NamedReal(const char* key) const
    {
        std::string v;
        if (!Has(key, v)) Missing(key);
        return Real(key, v);
    }
    int NamedInt(const char* key) const
    {
        std::string v;
        if (!Has(key, v)) Missing(key);
        return Int(key, v);
    }
    void RequiredList(const char* key, std::vector<double>& values, int n) const
    {
        if (!landuse_entry::ReadValueList(area_, key, values, n)) throw BlockFailure{};
    }
    // Optional list: the default at all n + 1 elements when absent; a list
    // that is present but too short fails the block.
    void OptionalList(const char* key, std::vector<double>& values, int n, double fallback) const
    {
        std::string v;
        if (!Has(key, v))
        {
            values.assign(static_cast<std::size_t>(n) + 1, fallback);
            return;
        }
        RequiredList(key, values, n);
    }
    void OptionalTriple(const char* key, double* target) const
    {
        std::string v;
        if (!Has(key, v)) return;  // the record keeps its defaults
        std::vector<double> values;
        RequiredList(key, values, 3);
        for (int i = 0; i <= 3; ++i) target[i] = values[static_cast<std::size_t>(i)];
    }

    // Scalar values: a number that is not finite or too large for its type
    // is named with its key and entry.
    double Real(const char* key, const std::string& v) const
    {
        double result = 0;
        std::size_t length = 0;
        if (!LeadingReal(v, result, length))
            OutOfRange(key, v.substr(0, length), ValueRange{kNoLowerBound, kNoUpperBound});
        return result;
    }
    // An integer value is a whole number ("2.0" is 2); one with a fraction or
    // running on into letters ("1.5", "2x") is named with its key and entry,
    // never read as its leading digits. A value without a number is 0.
    int Int(const char* key, const std::string& v) const
    {
        const textscan::IntegerScan s = textscan::ScanInteger(v, 0, INT_MIN, INT_MAX);
        switch (s.result)
        {
            case textscan::IntegerWord::Read:
                return static_cast<int>(s.value);
            case textscan::IntegerWord::Missing:
            case textscan::IntegerWord::NotANumber:
                return 0;
            case textscan::IntegerWord::OutOfRange:
                OutOfRange(key, v.substr(s.start, s.end - s.start), ValueRange{INT_MIN, INT_MAX});
            case textscan::IntegerWord::NotWhole:
            case textscan::IntegerWord::RunsOn:
                break;
        }
        LogMessage(log_, "FATAL: parameter \"", key, "\" of land use ", code_, ": ", s.Word(v),
                   " is not a whole number");
        throw BlockFailure{};
    }

private:
    [[noreturn]] void OutOfRange(const char* key, const std::string& number, const ValueRange& range) const
    {
        LogMessage(log_, "FATAL: parameter \"", key, "\" of land use ", code_, ": ", number, " is outside ",
                   range.Text());
        throw BlockFailure{};
    }
    [[noreturn]] void Missing(const char* key) const
    {
        std::string text = std::string("FATAL: parameter \"") + key + "\" not found for land use ";
        LogMessage(log_, text.c_str(), code_);
        throw BlockFailure{};
    }

    DiagnosticsLog& log_;
    const std::string& area_;
    int code_;
};

int MethodFromKeyword(const std::string& keyword)
{
    for (int k = 0; k < 5; ++k)
        if (keyword == kMethodKeywords[k]) return kLanduseMethodVariableDays + k;
    return kLanduseMethodNone;
}
}  // namespace

// The stages of the block reader, in the order of the block's keys. They
// throw BlockFailure for a key that is missing or cannot be read.
struct LanduseBlockStages
{
    // Root distribution, the limits of water stress, the parameter switches,
    // the vegetation-period balance and the interception capacity.
    static void ReadWaterUse(landuse_entry& e, const BlockKeys& keys)
    {
        std::string value;
        // [landuse_table] RootDist: root distribution parameter (-), required
        e.RootDist_ = keys.RequiredReal("RootDist");
        // [landuse_table] TReduWet: relative saturation above which transpiration is reduced (-), required
        e.TReduWet_ = keys.RequiredReal("TReduWet");
        // [landuse_table] useInternalParameters: eight 0/1 switches Z0..Albedo, default "11111111"
        if (keys.Has("useInternalParameters", value))
        {
            std::size_t first = value.find_first_of("01");
            if (first == std::string::npos) throw BlockFailure{};
            std::string text = value.substr(first);
            std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
            text = text.substr(0, last == std::string::npos ? 0 : last + 1).substr(0, 8);
            e.useInternalParametersText_ = text;
            e.useInternalParametersMask_ = landuse_entry::MaskFromText(text);
        }
        else
        {
            e.useInternalParametersText_ = "11111111";
            e.useInternalParametersMask_ = 255;
        }
        // [landuse_table] LimitReduWet: lowest relative transpiration under wet stress (-), default 0
        e.LimitReduWet_ = keys.OptionalReal("LimitReduWet", 0.0);
        // [landuse_table] HReduDry: suction at which dry-side reduction starts (m), required
        e.HReduDry_ = keys.RequiredReal("HReduDry");
        // [landuse_table] StartVegetationPeriodForBalance: fix-point number of the start, default 0 (none)
        e.StartVegetationPeriodForBalance_ = keys.OptionalInt("StartVegetationPeriodForBalance", 0);
        // [landuse_table] StopVegetationPeriodForBalance: fix-point number of the stop, default 0 (none)
        e.StopVegetationPeriodForBalance_ = keys.OptionalInt("StopVegetationPeriodForBalance", 0);
        // [landuse_table] JDVegetationResetForBalance: day of year of the reset, default -1
        e.JDVegetationResetForBalance_ = keys.OptionalInt("JDVegetationResetForBalance", -1);
        // [landuse_table] JDVegetationWriteForBalance: day of year of the balance output, default -1
        e.JDVegetationWriteForBalance_ = keys.OptionalInt("JDVegetationWriteForBalance", -1);
        // [landuse_table] IntercepCap: interception capacity (mm), default -1 (module's own)
        e.IntercepCap_ = keys.OptionalReal("IntercepCap", -1.0);
        // [landuse_table] StressFactorDynPhen: weight of soil-moisture stress on forcing (-), default 0
        e.StressFactorDynPhen_ = keys.OptionalReal("StressFactorDynPhen", 0.0);
    }

    // The keys of dynamic phenology by method, and the fix point moved by the
    // cell's start (n fix points).
    static void ReadDynamicPhenology(landuse_entry& e, const BlockKeys& keys, DiagnosticsLog& log, int method,
                                     int n)
    {
        std::string value;
        const bool dp134 = method == kLanduseMethodDynPhen1 || method == kLanduseMethodDynPhen2 ||
                           method == kLanduseMethodDynPhen4;
        const bool dpAny = dp134 || method == kLanduseMethodDynPhen3;
        // [landuse_table] dynamic phenology: forcing threshold F*, base temperature of forcing (degC),
        // end of dormancy, reset day and latest start day (days of year); all required
        if (dp134) e.FStar_ = keys.NamedReal("F*");
        if (dpAny)
        {
            e.DP1_t1_dorm_ = keys.NamedInt("DP1_t1_dorm");
            e.DP1_T_Bf_ = keys.NamedReal("DP1_T_Bf");
            e.JDReset_TStart_ = keys.NamedInt("JDReset_TStart");
            e.maxStartJDforDP1_ = keys.NamedInt("maxStartJDforDP1");
        }
        if (method == kLanduseMethodDynPhen2)
        {
            // [landuse_table] DynamicPhenology_2: dormancy days, forcing/chilling base temperatures
            // (degC), threshold parameters a and b; required
            e.DP2_t0_dorm_ = keys.NamedInt("DP2_t0_dorm");
            e.DP2_t1_dorm_ = keys.NamedInt("DP2_t1_dorm");
            e.DP2_T_Bf_ = keys.NamedReal("DP2_T_Bf");
            e.DP2_T_Bc_ = keys.NamedReal("DP2_T_Bc");
            e.DP2_Par_a_ = keys.NamedReal("DP2_Par_a");
            e.DP2_Par_b_ = keys.NamedReal("DP2_Par_b");
            // [landuse_table] DP2_Offset_1 / DP2_Offset_2: ends of the chilling triangle (degC),
            // defaults -3.4 and 12
            const char* offsetKeys[2] = {"DP2_Offset_1", "DP2_Offset_2"};
            const double offsetDefaults[2] = {-3.4, 12.0};
            double* offsets[2] = {&e.DP2_Offset_1_, &e.DP2_Offset_2_};
            for (int k = 0; k < 2; ++k)
            {
                if (keys.Has(offsetKeys[k], value))
                {
                    *offsets[k] = keys.Real(offsetKeys[k], value);
                }
                else
                {
                    std::string text =
                        std::string("INFO: parameter \"") + offsetKeys[k] + "\" not found for land use ";
                    LogMessage(log, text.c_str(), e.code_, "; Using default of ", offsetDefaults[k]);
                    *offsets[k] = offsetDefaults[k];
                }
            }
        }
        if (method == kLanduseMethodDynPhen4)
        {
            // [landuse_table] DynamicPhenology_4: dormancy days, temperatures (degC), threshold
            // parameters, xylem-stop temperature (degC), first leaf-fall day and leaf-fall fix point
            e.DP4_t0_dorm_ = keys.NamedInt("DP4_t0_dorm");
            e.DP4_t1_dorm_ = keys.NamedInt("DP4_t1_dorm");
            e.DP4_T0_ = keys.NamedReal("DP4_T0");
            e.DP4_T1_ = keys.NamedReal("DP4_T1");
            e.DP4_Par_a_ = keys.NamedReal("DP4_Par_a");
            e.DP4_Par_b_ = keys.NamedReal("DP4_Par_b");
            e.DP4_T_xylstop_ = keys.NamedReal("DP4_T_xylstop");
            e.DP4_t_xs1_ = keys.NamedInt("DP4_t_xs1");
            e.DP4_SPSLF_ = keys.NamedInt("DP4_SPSLF");
        }
        if (dp134)
        {
            // The fix point moved by the cell's start: the first negative day
            // among fix points 1 .. n - 1.
            e.StartFixPoint_ = -1;
            for (int i = 1; i <= n - 1; ++i)
                if (e.JulDays_[static_cast<std::size_t>(i)] < 0)
                {
                    e.StartFixPoint_ = i;
                    break;
                }
        }
    }

    // The seasonal parameters at the n fix points.
    static void ReadSeasonalLists(landuse_entry& e, const BlockKeys& keys, int method, int n)
    {
        // [landuse_table] ForcingThreshold: forcing sum per fix point, DynamicPhenology_3 only, required
        if (method == kLanduseMethodDynPhen3) keys.RequiredList("ForcingThreshold", e.ForcingThreshold_, n);
        // [landuse_table] seasonal parameters at the fix points, all required: albedo (-), canopy
        // resistance (s/m), leaf area index (-), roughness length (m), vegetation cover (-), root depth
        // (m), days of shift per metre of altitude above 400 m
        keys.RequiredList("Albedo", e.Albedo_, n);
        keys.RequiredList("rsc", e.rsc_, n);
        keys.RequiredList("LAI", e.LAI_, n);
        keys.RequiredList("Z0", e.Z0_, n);
        keys.RequiredList("VCF", e.VCF_, n);
        keys.RequiredList("RootDepth", e.RootDepth_, n);
        keys.RequiredList("AltDep", e.AltDep_, n);
        // [landuse_table] rs_interception / rs_evaporation: resistances of interception and soil
        // evaporation (s/m), defaults 20 and 200
        keys.OptionalList("rs_interception", e.rs_interception_, n, 20.0);
        keys.OptionalList("rs_evaporation", e.rs_evaporation_, n, 200.0);
    }

    // Tillage, surface routing and silting-up, and the n-factors of frozen soil.
    static void ReadSurfaceAndFrost(landuse_entry& e, const BlockKeys& keys, DiagnosticsLog& log,
                                    const std::string& area, int n)
    {
        std::string value;
        // [landuse_table] SoilTillage: tillage days of year, default none
        ReadSoilTillage(e, log, area);
        // [landuse_table] SR_cultivation: conserving / nonconserving / other, default other (3)
        if (keys.Has("SR_cultivation", value))
        {
            if (value.find("other") != std::string::npos)
                e.SR_cultivation_ = 3;
            else if (value.find("nonconserving") != std::string::npos)
                e.SR_cultivation_ = 2;
            else if (value.find("conserving") != std::string::npos)
                e.SR_cultivation_ = 1;
            else
            {
                LogMessage(log, "FATAL: no valid value for parameter \"SR_cultivation\" for land use ",
                           e.code_);
                throw BlockFailure{};
            }
        }
        else
        {
            e.SR_cultivation_ = 3;
        }
        // [landuse_table] SR_CropDistX / SR_CropDistY: crop row distances (m), defaults 0.3
        e.SR_CropDistX_ = keys.OptionalReal("SR_CropDistX", 0.3);
        e.SR_CropDistY_ = keys.OptionalReal("SR_CropDistY", 0.3);
        // [landuse_table] SR_K_ST: surface-routing roughness parameter, default 10
        e.SR_K_ST_ = keys.OptionalReal("SR_K_ST", 10.0);
        // [landuse_table] SR_C_WR: surface-routing resistance coefficient, default 1.5
        e.SR_C_WR_ = keys.OptionalReal("SR_C_WR", 1.5);
        // [landuse_table] SR_rough_coeff1 / SR_rough_coeff2: three roughness coefficients each,
        // defaults 0.0198 0.712 0.142
        keys.OptionalTriple("SR_rough_coeff1", e.SR_rough_coeff1_);
        keys.OptionalTriple("SR_rough_coeff2", e.SR_rough_coeff2_);
        // [landuse_table] SR_StemDiameter (m) / SR_ResidCovrg (-) at the fix points, defaults 0.01
        keys.OptionalList("SR_StemDiameter", e.SR_StemDiameter_, n, 0.01);
        keys.OptionalList("SR_ResidCovrg", e.SR_ResidCovrg_, n, 0.01);
        // [landuse_table] n-factor: surface/air temperature ratio at the fix points, default -9999.9
        keys.OptionalList("n-factor", e.NFactor_, n, -9999.9);
        // [landuse_table] nf_freezing / nf_thawing: n-factors of freezing and thawing, default -9999.9
        e.nf_freezing_ = keys.OptionalReal("nf_freezing", -9999.9);
        e.nf_thawing_ = keys.OptionalReal("nf_thawing", -9999.9);
    }
};

void ParseLanduseBlock(landuse_entry& e, DiagnosticsLog& log, const std::string& blockText,
                       const std::string& methodKeyword)
{
    const int method = MethodFromKeyword(methodKeyword);
    if (method == kLanduseMethodNone)
        ThrowFatal(log, kLanduseEntryError, "landuse table method unknown ", blockText);
    e.method_ = method;
    e.PhenologyActive_ = 0;
    e.TStart_ = -1;

    const std::size_t brace = blockText.find('{');
    const std::string area = brace == std::string::npos ? blockText : blockText.substr(brace);
    // code and name (one word) from the start of the block; a code that is no
    // whole number is named here, alone
    std::string name;
    const bool headRead =
        tabletext::ReadBlockHead(log, kLanduseEntryError, "[landuse_table]", blockText, e.code_, name);
    try
    {
        if (!headRead || brace == std::string::npos) throw BlockFailure{};
        e.name_ = name;

        BlockKeys keys(log, area, e.code_);

        LanduseBlockStages::ReadWaterUse(e, keys);
        // [landuse_table] JulDays: fix-point days of year, required; sets the number of fix points n
        ReadJulDays(e, log, area);
        const int n = e.N_;

        LanduseBlockStages::ReadDynamicPhenology(e, keys, log, method, n);
        LanduseBlockStages::ReadSeasonalLists(e, keys, method, n);
        LanduseBlockStages::ReadSurfaceAndFrost(e, keys, log, area, n);
        CheckLanduseRanges(e, log);
    }
    catch (...)
    {
        ThrowFatal(log, kLanduseEntryError, "landuse table code ", e.code_,
                   ": some values could not be read\n", area);
    }
}

std::vector<landuse_entry> ReadLanduseTable(modelobject& reader, int modelKind)
{
    DiagnosticsLog& log = *reader.log;
    // [landuse_table]: section of the land-use parameters, required
    reader.SeekSection("[landuse_table]", true);
    std::FILE* file = reader.controlFile;
    // [landuse_table] first line: number of land-use entries N, no default
    int count = 0;
    std::string rest;
    reader.ReadControlValue(file, "%d", &count, "[landuse_table]", rest);
    if (count < 0)
        ThrowFatal(log, kLanduseEntryError, "landuse table: the number of entries must not be negative (",
                   count, ")");
    CheckEntryCount(log, kLanduseEntryError, "[landuse_table]", count);

    std::vector<landuse_entry> table;
    table.reserve(static_cast<std::size_t>(count) + 1);
    table.emplace_back(count);
    for (int i = 1; i <= count; ++i) table.emplace_back(i);

    std::string line;
    for (int i = 1; i <= count; ++i)
    {
        landuse_entry& entry = table[static_cast<std::size_t>(i)];
        if (!tabletext::ReadTableLine(file, line))
            ThrowFatal(log, kLanduseEntryError, "landuse table code ", i, ": the section ends before entry ",
                       i, " of ", count);
        const char* keyword = nullptr;
        if (line.find("method") != std::string::npos && line.find('{') != std::string::npos)
        {
            for (const char* k : kMethodKeywords)
                if (line.find(k) != std::string::npos)
                {
                    keyword = k;
                    break;
                }
        }
        if (!keyword)
        {
            entry.ParseOneLineEntry(log, line, modelKind);
            continue;
        }
        std::string block = line;
        std::string stop;
        if (!tabletext::CompleteTableBlock(file, block, std::string::npos, &stop))
            ThrowFatal(log, kLanduseEntryError, "landuse table code ", i,
                       tabletext::OpenBlockMessage(block, stop));
        ParseLanduseBlock(entry, log, block, keyword);
    }

    // Table-wide vegetation-balance days: those of the first entry that has one.
    int reset = 1, write = 365;
    for (int i = 1; i <= count; ++i)
        if (table[static_cast<std::size_t>(i)].GetJDVegetationResetForBalance() >= 1)
        {
            reset = table[static_cast<std::size_t>(i)].GetJDVegetationResetForBalance();
            break;
        }
    for (int i = 1; i <= count; ++i)
        if (table[static_cast<std::size_t>(i)].GetJDVegetationWriteForBalance() >= 1)
        {
            write = table[static_cast<std::size_t>(i)].GetJDVegetationWriteForBalance();
            break;
        }
    table[0].SetJDVegetationResetForBalance(reset);
    table[0].SetJDVegetationWriteForBalance(write);
    return table;
}