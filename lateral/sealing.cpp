/*
 * Computes how rain energy lowers the infiltration capacity of a soil surface and what that does
 * to its water and tracers. No function keeps state, so the caller carries energy, rain pause and
 * tracer storage from step to step. Rain intensity yields the energy per mm, EnergyAfter
 * accumulates it, StepCapacity turns the sum and the capacities into a limit in mm, and SplitWater
 * divides the water at that limit. The string functions at the end split and check user-written
 * expressions.
 */
#include "lateral/sealing.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sealing
{
double GrainSizeTerm(const double f[7])
{
    const double sand = f[0], silt = f[1], clay = f[2];
    // Takes fractions, not percentages: pure clay gives 10^-0.548, about 0.28, and pure sand
    // 10^2.55, about 355.
    return std::pow(10.0,
                    0.5 * (-1.0969100130080562 * clay + 2.1003620619491743 * silt + 5.100385157531412 * sand +
                           7.100370545117563 * f[3] + 8.100370545117563 * f[4] + 9.100370545117563 * f[5] +
                           10.100370545117563 * f[6]));
}

double RainEnergyPerMm(double t)
{
    if (t >= 76.2) return 28.33;
    // An intensity of 10 gives 20.62. At 76.2 the formula reaches about 28.32, so it meets the
    // constant above almost without a jump; the lower bound keeps the logarithm away from zero.
    if (t > 0.05) return 11.89 + 8.73 * std::log10(t);
    return 0.0;
}

double RainPauseAfter(double t, double pause, double dtMinutes)
{
    // Uses the same 0.05 threshold as RainEnergyPerMm, so a step that brings no energy counts as
    // pause. A dry step of 60 minutes adds 0.0417 days.
    return t > 0.05 ? 0.0 : pause + dtMinutes / 1440.0;
}

bool HasTillageDays(const std::vector<int>& days, int count)
{
    // The size test guarantees that days[count] exists, which DaysSinceTillage reads without a
    // further check.
    return count > 0 && !days.empty() && days[0] != -9999 && static_cast<int>(days.size()) > count;
}

double DaysSinceTillage(int d, const std::vector<int>& days, int count)
{
    if (!HasTillageDays(days, count)) return 0.0;
    // Starts from the last day of the year's list, which holds when d is on or after it. With days
    // {-66, 100, 300} and count 2, d = 50 gives 50 + 66 = 116, d = 200 gives 100 and d = 320 gives
    // 20.
    int last = days[static_cast<std::size_t>(count)];
    for (int m = 1; m <= count; ++m)
        if (d < days[static_cast<std::size_t>(m)])
        {
            last = days[static_cast<std::size_t>(m - 1)];
            break;
        }
    const double since = d - last;
    // The positive 0.3 keeps a tillage day apart from the 0 that means no tillage, which switches
    // off both the disposition and the energy sum.
    return since <= 0.0 ? 0.3 : since;
}

Capacities BuiltInCapacities(const Parameters& p, double K, double sand, double tsbb)
{
    Capacities c;
    c.initialCapacity = p.A;
    // Written as a negation so that a NaN sand fraction also takes this branch.
    if (!(sand > 0.0))
    {
        c.finalCapacity = p.A;
        c.disposition = 0.0;
        return c;
    }
    const double percent = 100.0 * sand;
    c.finalCapacity = p.B * std::pow(K, p.C) * std::pow(percent, p.D);
    c.disposition = tsbb > 0.0 ? p.E * std::pow(percent, p.F) * std::pow(K, p.G) * std::pow(tsbb, p.H) : 0.0;
    return c;
}

double EnergyAfter(double ekin, double t, double e, double cover, double dtMinutes, double pause,
                   double minimumPause, double tsbb)
{
    if (!(tsbb > 0.0)) return 0.0;
    const double added = t * e * (1.0 - cover) * dtMinutes / 60.0;
    // A pause equal to the minimum already starts a new event, and the energy of this step
    // replaces the old sum.
    return minimumPause > pause ? ekin + added : added;
}

double StepCapacity(double disposition, double ekin, double initialCapacity, double finalCapacity,
                    double dtMinutes)
{
    // Zero energy gives the initial capacity, large energy tends to the final one. With
    // disposition * ekin = 1, capacities 65 and 15 and a step of 30 minutes, the result is (18.4 +
    // 15) / 2 = 16.7 mm.
    return (std::exp(-disposition * ekin) * (initialCapacity - finalCapacity) + finalCapacity) * dtMinutes /
           60.0;
}

Water SplitWater(double water, double surface, double capacity, bool tilled)
{
    Water w;
    const double total = water + surface;
    w.surface = total;
    // Water 8 on surface 2 with capacity 6 gives runoff 4 and input 6, while surface stays at 10.
    w.runoff = tilled ? total - std::min(total, capacity) : 0.0;
    w.input = total - w.runoff;
    return w;
}

double TracerEntering(double stored, double decayFactor, bool evaporating, double inputConcentration,
                      double surface, double water)
{
    stored *= decayFactor;
    if (water > 0.0)
    {
        // For an evaporating tracer, stored is a concentration and is mixed by volume; otherwise
        // it is an amount that grows. Stored 2, surface 1, water 3 and input concentration 5 give
        // 17 / 4 = 4.25 or 2 + 15 = 17.
        if (evaporating)
            stored = surface + water == 0.0
                         ? 0.0
                         : (stored * surface + inputConcentration * water) / (surface + water);
        else
            stored += water * inputConcentration;
    }
    return stored;
}

TracerOut TracerLeaving(double stored, bool evaporating, double maxConcentration, double surface,
                        double runoff)
{
    TracerOut out{stored, 0.0};
    if (!(runoff > 0.0)) return out;
    if (evaporating)
    {
        out.flux = stored;
        return out;
    }
    const double share = runoff + surface == 0.0 ? 0.0 : surface * stored / (runoff + surface);
    const double removed = std::min(surface * maxConcentration, share);
    out.stored = stored - removed;
    // The amount taken from storage is spread over the runoff, so flux * runoff equals what stored
    // lost.
    out.flux = removed / runoff;
    return out;
}

std::vector<std::string> SplitExpressions(const std::string& inner)
{
    std::vector<std::string> list;
    // Without any semicolon the list stays empty, and ReadExpressionBlock then looks for a further
    // block.
    if (inner.find(';') == std::string::npos) return list;
    const std::string text = inner + " ";
    std::size_t from = 0;
    for (std::size_t semi = text.find(';'); semi != std::string::npos; semi = text.find(';', from))
    {
        std::string piece;
        for (std::size_t i = from; i < semi; ++i)
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
                piece.push_back(text[i]);
        if (!piece.empty()) list.push_back(piece);
        from = semi + 1;
    }
    return list;
}

std::string OverlongNameError(const std::string& expression)
{
    // The cast is needed because std::isalpha is undefined for negative char values.
    const auto letter = [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || ch == '_'; };
    const auto inName = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    for (std::size_t i = 0; i < expression.size();)
    {
        // a number (with its exponent) is no name
        if (std::isdigit(static_cast<unsigned char>(expression[i])) || expression[i] == '.')
        {
            while (i < expression.size() && (inName(expression[i]) || expression[i] == '.')) ++i;
            continue;
        }
        if (!letter(expression[i]))
        {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < expression.size() && inName(expression[i])) ++i;
        if (i - start > kMaxVariableName)
            return "Error: Too long variable name " + expression.substr(start, i - start) + " (col " +
                   std::to_string(start + 1) + ")";
    }
    return std::string();
}

std::size_t CapacityGroupStart(const std::vector<std::string>& expressions)
{
    for (std::size_t i = 0; i < expressions.size(); ++i)
        if (expressions[i].find("V=") != std::string::npos) return i;
    return expressions.size();
}
}  // namespace sealing
