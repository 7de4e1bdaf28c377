// The range a setting is held to: which values it holds at its ends, and
// the text the messages give, derived from the same numbers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "kernel/valuerange.h"

namespace
{
// Two tables of cases pin down ValueRange: one compares the text it gives for its bounds, the
// other asks whether it holds a value. Each case builds its range in braces, in the order lower
// bound, upper bound, lower end excluded, upper end excluded, unit. Trailing parts may be left
// out, which the cases expect to mean closed ends and no unit.
const double kRangeInfinite = std::numeric_limits<double>::infinity();
// Every ordered comparison with NaN is false, so a check that only rejects values below or above
// the bounds would let it through.
const double kRangeNotANumber = std::numeric_limits<double>::quiet_NaN();

// Six significant digits would turn the bound 264.00264 into 264.003, a number the range itself
// does not hold, so the expected text keeps all eight.
TEST(ValueRangeTest, TextFollowsTheNumbersEndsAndUnit)
{
    const struct
    {
        ValueRange range;
        const char* text;
    } cases[] = {
        {{0.0, 1.0}, "0 .. 1"},
        {{0.0, 1.0, true, false}, "0 (excluded) .. 1"},
        {{0.0, 150.0, false, true}, "0 .. 150 (excluded)"},
        {{0.001, 100.0, false, false, "W/(m K)"}, "0.001 .. 100 W/(m K)"},
        {{-90.0, 90.0, false, false, "degrees"}, "-90 .. 90 degrees"},
        {{0.0, kNoUpperBound}, "0 or more"},
        {{0.0, kNoUpperBound, true, false}, "0 (excluded) or more"},
        {{1.0, kNoUpperBound, false, false, "s"}, "1 or more s"},
        {{kNoLowerBound, 2.0, false, true}, "2 (excluded) or less"},
        {{kNoLowerBound, 1.0}, "1 or less"},
        {{kNoLowerBound, kNoUpperBound}, "finite numbers"},
        // the bounds with the digits that tell them from their neighbours
        {{0.0, 264.00264}, "0 .. 264.00264"},
        {{-1e-9, 1e6}, "-1e-09 .. 1e+06"},
        // an integer type's limits in their digits
        {{INT_MIN, INT_MAX}, "-2147483648 .. 2147483647"},
        {{0.0, 1e12}, "0 .. 1e+12"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.range.Text(), c.text);
}

// The cases sit one representable step from an end where they can, so a tolerance in the
// comparison would fail them. A side without a bound still stops at finite numbers: kNoUpperBound
// itself is held, infinity is not.
TEST(ValueRangeTest, HoldsTheClosedEndsNotTheOpenOnesNorNaN)
{
    const struct
    {
        const char* name;
        ValueRange range;
        double value;
        bool holds;
    } cases[] = {
        {"lower end of a closed range", {0.0, 1.0}, 0.0, true},
        {"upper end of a closed range", {0.0, 1.0}, 1.0, true},
        {"just below a closed range", {0.0, 1.0}, -1e-300, false},
        {"just above a closed range", {0.0, 1.0}, std::nextafter(1.0, 2.0), false},
        {"excluded lower end", {0.0, 1.0, true, false}, 0.0, false},
        {"just above an excluded lower end", {0.0, 1.0, true, false}, 1e-300, true},
        {"excluded upper end", {0.0, 150.0, false, true}, 150.0, false},
        {"just below an excluded upper end", {0.0, 150.0, false, true}, std::nextafter(150.0, 0.0), true},
        {"the largest number with no upper bound", {0.0, kNoUpperBound}, kNoUpperBound, true},
        {"infinity with no upper bound", {0.0, kNoUpperBound}, kRangeInfinite, false},
        {"minus infinity with no lower bound", {kNoLowerBound, 2.0, false, true}, -kRangeInfinite, false},
        {"any finite number", {kNoLowerBound, kNoUpperBound}, -1e308, true},
        {"NaN in a closed range", {0.0, 1.0}, kRangeNotANumber, false},
        {"NaN with no bounds", {kNoLowerBound, kNoUpperBound}, kRangeNotANumber, false},
        {"NaN with an excluded end", {0.0, kNoUpperBound, true, false}, kRangeNotANumber, false},
    };
    // The name goes into the message because a failed bool comparison alone would not tell which
    // case broke.
    for (const auto& c : cases) EXPECT_EQ(c.range.Holds(c.value), c.holds) << c.name;
}
}  // namespace
