// The range a setting or table value is held to, and its text in messages.
// The text is derived from the numbers, so a bound that changes cannot
// disagree with what a message says of it.
#pragma once

#include <limits>
#include <string>

struct ValueRange
{
    double lo, hi;
    bool loOpen = false, hiOpen = false;  // an end excluded from the range
    const char* unit = "";                // follows the range in messages ("m/s", "K")

    // NaN fails both comparisons.
    constexpr bool Holds(double v) const
    {
        return (loOpen ? v > lo : v >= lo) && (hiOpen ? v < hi : v <= hi);
    }
    // "lo .. hi", "lo (excluded) .. hi", "lo or more" (no upper bound: hi the
    // largest double), "hi or less" (no lower bound), "finite numbers" (no
    // bound on either side), then the unit.
    std::string Text() const;
};

constexpr double kNoUpperBound = std::numeric_limits<double>::max();
constexpr double kNoLowerBound = -std::numeric_limits<double>::max();
