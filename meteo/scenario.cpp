/*
 * Blends the values of the two months whose middles enclose the day, with weights that sum to 1.
 */
#include "meteo/scenario.h"

namespace
{
constexpr int kMonthDays[14] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31};
}

double ScenarioDayValue(const double* monthly, int day, int month)
{
    if (month < 1 || month > 12) month = ((month - 1) % 12 + 12) % 12 + 1;
    // V(0) = V(12), V(13) = V(1)
    auto value = [&](int k) { return k == 0 ? monthly[12] : (k == 13 ? monthly[1] : monthly[k]); };
    const double d = day;
    if (day > 15)
    {
        const double len = kMonthDays[month];
        return (d - 15.0) / len * value(month + 1) + (len - d + 15.0) / len * value(month);
    }
    // On 1 March before is 28, so March weighs 13/28 and February 15/28.
    const double before = kMonthDays[month - 1];
    return (d + before - 16.0) / before * value(month) + (16.0 - d) / before * value(month - 1);
}
