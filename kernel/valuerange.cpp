#include "kernel/valuerange.h"

#include <cmath>

#include "kernel/stringformat.h"

namespace
{
// A bound as the messages give it: the shortest text that reads back as the
// number, whole numbers in their digits where that is shorter than the
// exponent form (2147483647, not 2.147483647e+09; 1e+06 stays).
std::string BoundText(double v)
{
    std::string text = ExactText(v);
    if (text.find('e') != std::string::npos && v == std::trunc(v) && std::fabs(v) < 1e15)
    {
        const std::string digits = FormatText("%.0f", v);
        if (digits.size() <= text.size()) text = digits;
    }
    return text;
}
}  // namespace

std::string ValueRange::Text() const
{
    std::string text;
    if (hi == kNoUpperBound && lo == kNoLowerBound)
        text = "finite numbers";
    else if (hi == kNoUpperBound)
        text = BoundText(lo) + (loOpen ? " (excluded)" : "") + " or more";
    else if (lo == kNoLowerBound)
        text = BoundText(hi) + (hiOpen ? " (excluded)" : "") + " or less";
    else
        text = BoundText(lo) + (loOpen ? " (excluded)" : "") + " .. " + BoundText(hi) +
               (hiOpen ? " (excluded)" : "");
    if (*unit) text += std::string(" ") + unit;
    return text;
}
