// Sealing of the soil surface under rain (silting-up): the per-cell relations
// of the silting-up model (lateral/siltingup.h), pure functions with one
// cell's values in and its new values out.
//
// Symbols and units:
//   P      water input of the step reaching the soil, mm
//   S      water on the soil surface (surface storage), mm
//   dt     time step, min
//   t      rain intensity P / (dt / 60), mm/h
//   e      kinetic energy of the rain per mm, J/(m2 mm)
//            e = 11.89 + 8.73 log10(t) for 0.05 < t < 76.2, 28.33 from 76.2, else 0
//   EKIN   cumulative kinetic energy reaching the soil since the event began, J/m2
//            EKIN += t e (1 - cov) dt / 60 while the rain pause stays below the
//            subbasin's minimum, else it starts anew with that term
//   cov    cover of the soil by residues and vegetation, 0 .. 1
//   TSBB   days since the last soil tillage (0.3 on a tillage day)
//   K      grain-size term 10^(0.5 (-1.0969 clay + 2.1004 silt + 5.1004 sand + ...))
//   I_inf  final infiltration capacity B K^C (100 sand)^D, mm/h
//   I_0    initial infiltration capacity A, mm/h
//   C_v    silting disposition E (100 sand)^F K^G TSBB^H, per J/m2
//   I      capacity of the step (exp(-C_v EKIN) (I_0 - I_inf) + I_inf) dt / 60, mm
//   QDSU   direct runoff of the step max(0, P + S - I), mm
#pragma once

#include <string>
#include <vector>

namespace sealing
{
// Parameters A to H of the built-in relations (method 1: these defaults).
struct Parameters
{
    double A = 65.0;   // I_0, mm/h
    double B = 12.2;   // I_inf factor
    double C = 0.52;   // I_inf exponent of K
    double D = -0.64;  // I_inf exponent of the sand percentage
    double E = 0.013;  // C_v factor
    double F = -1.03;  // C_v exponent of the sand percentage
    double G = 0.7;    // C_v exponent of K
    double H = -0.19;  // C_v exponent of TSBB
};

// Grain-size fractions of a soil: sand, silt, clay, stones1 .. stones4.
double GrainSizeTerm(const double fractions[7]);

// Kinetic energy per mm of rain at intensity t (mm/h), J/(m2 mm).
double RainEnergyPerMm(double t);

// Rain intensity of a step, mm/h.
inline double RainIntensity(double water, double dtMinutes) { return water / (dtMinutes / 60.0); }

// The rain pause after a step, days: 0 when it rained (t > 0.05 mm/h), else
// grown by dt / 1440.
double RainPauseAfter(double t, double pause, double dtMinutes);

// Days since the last tillage on or before day of year d; `days` holds D0 ..
// Dn (D0 = Dn - 366) of the land use, `count` n. 0 without tillage days
// (count 0 or a first stored day of -9999); 0.3 on a tillage day.
double DaysSinceTillage(int d, const std::vector<int>& days, int count);
bool HasTillageDays(const std::vector<int>& days, int count);

// Built-in I_inf, C_v and I_0 of a cell. A soil without sand does not seal
// (the relations would raise 0 to a negative power): C_v = 0 and I_inf = I_0.
struct Capacities
{
    double finalCapacity = 0;    // I_inf, mm/h
    double initialCapacity = 0;  // I_0, mm/h
    double disposition = 0;      // C_v, per J/m2
};
Capacities BuiltInCapacities(const Parameters& p, double K, double sand, double tsbb);

// EKIN after a step: the energy t e (1 - cov) dt / 60 added while the rain
// pause is below the subbasin's minimum, else the event begins anew; 0 when
// TSBB is 0 or less.
double EnergyAfter(double ekin, double t, double e, double cover, double dtMinutes, double pause,
                   double minimumPause, double tsbb);

// Infiltration capacity of the sealed surface in the step, mm.
double StepCapacity(double disposition, double ekin, double initialCapacity, double finalCapacity,
                    double dtMinutes);

// The water of a cell: the surface water joins the input, the part above the
// capacity leaves as QDSU (none on a land use without tillage), the rest
// reaches the soil; the surface keeps the total it saw.
struct Water
{
    double input = 0;    // new P, mm
    double surface = 0;  // new S, mm
    double runoff = 0;   // QDSU, mm
};
Water SplitWater(double water, double surface, double capacity, bool tilled);

// A tracer entering with the water: decay (factor 1 for a stable tracer),
// then mixing with the input concentration when P > 0.
double TracerEntering(double stored, double decayFactor, bool evaporating, double inputConcentration,
                      double surface, double water);
// A tracer leaving with QDSU > 0: new storage value and the flux concentration.
struct TracerOut
{
    double stored = 0;
    double flux = 0;
};
TracerOut TracerLeaving(double stored, bool evaporating, double maxConcentration, double surface,
                        double runoff);

// ---- expressions (method 3) --------------------------------------------------
// The expression block "SiltingUpExpressions { a; b; ... }" of the section.
enum class BlockResult
{
    Found,         // expressions read
    NoOpening,     // no "{" on the keyword line or the next filled line (400)
    NoClosing,     // the text ended before "}" (401)
    NoExpression,  // the text ended without an expression (402)
};
// Reads lines with `next` (false at the end of the text; `broken` tells
// whether the line ended with a line break) and fills `expressions`, each
// without blanks, in order.
template <class NextLine>
BlockResult ReadExpressionBlock(NextLine&& next, std::vector<std::string>& expressions);
// The expressions between the braces of a block text, split at ";"; text
// after the last ";" is ignored.
std::vector<std::string> SplitExpressions(const std::string& inner);
// Longest variable name of the expressions' variable list.
constexpr std::size_t kMaxVariableName = 30;
// The parser's kind of answer for an expression with a name longer than the
// variable list holds: "Error: Too long variable name <name> (col <c>)";
// empty when every name fits.
std::string OverlongNameError(const std::string& expression);
// Index of the first expression of the capacity group (the first holding
// "V="); the count when there is none.
std::size_t CapacityGroupStart(const std::vector<std::string>& expressions);

template <class NextLine>
BlockResult ReadExpressionBlock(NextLine&& next, std::vector<std::string>& expressions)
{
    expressions.clear();
    std::string line;
    bool broken = true;
    const auto blank = [](const std::string& s)
    { return s.find_first_not_of(" \t\r\n") == std::string::npos; };
    while (true)
    {
        // the keyword at the first character of a line
        bool found = false;
        while (next(line, broken))
            if (line.compare(0, 20, "SiltingUpExpressions") == 0)
            {
                found = true;
                break;
            }
        if (!found) return BlockResult::NoExpression;
        std::string text = line.substr(20);
        std::string part = text;
        while (text.find('{') == std::string::npos && blank(part))
        {
            if (!next(part, broken)) return BlockResult::NoOpening;
            text += "\n" + part;
        }
        if (text.find('{') == std::string::npos) return BlockResult::NoOpening;
        while (text.find('}', text.find('{')) == std::string::npos)
        {
            if (!next(part, broken)) return BlockResult::NoClosing;
            text += "\n" + part;
        }
        const std::size_t open = text.find('{');
        const std::size_t close = text.find('}', open);
        expressions = SplitExpressions(text.substr(open + 1, close - open - 1));
        if (!expressions.empty()) return BlockResult::Found;
        if (!broken) return BlockResult::NoExpression;
    }
}
}  // namespace sealing
