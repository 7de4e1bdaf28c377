#include "kernel/valuerange.h"

#include "kernel/stringformat.h"

std::string ValueRange::Text() const
{
    std::string text;
    if (hi == kNoUpperBound && lo != kNoLowerBound)
        text = ExactText(lo) + (loOpen ? " (excluded)" : "") + " or more";
    else if (lo == kNoLowerBound && hi != kNoUpperBound)
        text = ExactText(hi) + (hiOpen ? " (excluded)" : "") + " or less";
    else
        text = ExactText(lo) + (loOpen ? " (excluded)" : "") + " .. " + ExactText(hi) +
               (hiOpen ? " (excluded)" : "");
    if (*unit) text += std::string(" ") + unit;
    return text;
}
