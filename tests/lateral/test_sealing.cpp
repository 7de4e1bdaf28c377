// The per-cell relations of surface sealing under rain, with literal numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lateral/sealing.h"

namespace sealingtest
{
using namespace sealing;

// Between the limits the energy is 11.89 + 8.73 log10(intensity): 11.89 at 1 mm/h and 20.62 at 10
// mm/h. From 76.2 mm/h on it stays at 28.33. At 0.05 and below it is 0, which also keeps the
// logarithm away from 0.
TEST(SealingRelations, RainEnergyPerMmAtItsLimits)
{
    EXPECT_NEAR(RainEnergyPerMm(76.2), 28.33, 1e-12);
    EXPECT_NEAR(RainEnergyPerMm(200.0), 28.33, 1e-12);
    EXPECT_NEAR(RainEnergyPerMm(10.0), 20.62, 1e-12);
    EXPECT_NEAR(RainEnergyPerMm(1.0), 11.89, 1e-12);
    EXPECT_EQ(RainEnergyPerMm(0.05), 0.0);
    EXPECT_EQ(RainEnergyPerMm(0.0), 0.0);
    // just below the cap the log law holds: 11.89 + 8.73 log10(76.19)
    EXPECT_NEAR(RainEnergyPerMm(76.19), 11.89 + 8.73 * std::log10(76.19), 1e-12);
}

TEST(SealingRelations, RainPauseGrowsByTheStepInDaysUnlessItRains)
{
    // Rain of exactly 0.05 still counts as dry, so the pause grows by 60 / 1440 of a day, from 0.5
    // to about 0.5417.
    EXPECT_NEAR(RainPauseAfter(0.05, 0.5, 60.0), 0.5 + 60.0 / 1440.0, 1e-15);
    EXPECT_NEAR(RainPauseAfter(0.0, 0.0, 1440.0), 1.0, 1e-15);
    // 0.06 is above the threshold and ends a pause of 3 days at once, whatever its length.
    EXPECT_EQ(RainPauseAfter(0.06, 3.0, 60.0), 0.0);
    // An amount of 6 mm in 30 minutes is scaled to the hour: 6 * 60 / 30 = 12 mm/h.
    EXPECT_NEAR(RainIntensity(6.0, 30.0), 12.0, 1e-15);
}

TEST(SealingRelations, CapacityWithoutEnergyIsTheInitialOne)
{
    const Parameters p;  // built-in: A = 65 mm/h
    const Capacities c =
        BuiltInCapacities(p, GrainSizeTerm(std::vector<double>{0.4, 0.4, 0.2, 0, 0, 0, 0}.data()), 0.4, 10.0);
    // The disposition has to be positive here, or the large energy further down would have nothing
    // to act on and the capacity would stay at its initial value.
    EXPECT_GT(c.disposition, 0.0);
    // Capacities are rates per hour, while StepCapacity returns the amount for the step: 65 * 60 /
    // 60 = 65 mm for an hour and 65 * 1440 / 60 = 1560 mm for a day.
    EXPECT_NEAR(StepCapacity(c.disposition, 0.0, c.initialCapacity, c.finalCapacity, 60.0), 65.0, 1e-12);
    EXPECT_NEAR(StepCapacity(c.disposition, 0.0, c.initialCapacity, c.finalCapacity, 1440.0), 1560.0, 1e-9);
    // a large energy leaves the final capacity
    EXPECT_NEAR(StepCapacity(c.disposition, 1e9, c.initialCapacity, c.finalCapacity, 60.0), c.finalCapacity,
                1e-12);
}

TEST(SealingRelations, BuiltInRelationsAgainstHandComputedValues)
{
    const Parameters p;
    const double f[7] = {0.5, 0.3, 0.2, 0, 0, 0, 0};
    const double K = GrainSizeTerm(f);
    // The exponent is half the fraction-weighted sum of the class constants, 0.5 * 2.961 = 1.480,
    // which makes K about 30.2.
    EXPECT_NEAR(K,
                std::pow(10.0, 0.5 * (-1.0969100130080562 * 0.2 + 2.1003620619491743 * 0.3 +
                                      5.100385157531412 * 0.5)),
                1e-12);
    const Capacities c = BuiltInCapacities(p, K, 0.5, 4.0);
    // The sand fraction 0.5 enters the power laws as a percentage, hence the 50. The final
    // capacity comes to about 5.9 mm/h.
    EXPECT_NEAR(c.finalCapacity, 12.2 * std::pow(K, 0.52) * std::pow(50.0, -0.64), 1e-12);
    // The last factor raises TSBB to a negative power, which has no finite value at 0. TSBB 0
    // therefore needs its own branch, checked at the end of this test.
    EXPECT_NEAR(c.disposition, 0.013 * std::pow(50.0, -1.03) * std::pow(K, 0.7) * std::pow(4.0, -0.19),
                1e-15);
    EXPECT_EQ(c.initialCapacity, 65.0);
    // TSBB 0: no disposition
    EXPECT_EQ(BuiltInCapacities(p, K, 0.5, 0.0).disposition, 0.0);
}

// With no sand, the negative powers of the sand percentage are infinite. The disposition has to be
// set to 0 instead, and the step capacity must stay finite and equal to the initial 65 even after
// an energy of 500.
TEST(SealingRelations, SoilWithoutSandDoesNotSeal)
{
    const Parameters p;
    const double f[7] = {0, 0.6, 0.4, 0, 0, 0, 0};
    const Capacities c = BuiltInCapacities(p, GrainSizeTerm(f), 0.0, 5.0);
    EXPECT_EQ(c.disposition, 0.0);
    const double I = StepCapacity(c.disposition, 500.0, c.initialCapacity, c.finalCapacity, 60.0);
    EXPECT_TRUE(std::isfinite(I));
    EXPECT_NEAR(I, 65.0, 1e-12);
}

TEST(SealingRelations, DaysSinceTillage)
{
    // tillage on days 100 and 250; element 0 = 250 - 366
    const std::vector<int> days = {-116, 100, 250};
    // The tillage day itself counts as 0.3 days and not 0, because 0 is the result for a land use
    // without tillage and would switch sealing off.
    EXPECT_NEAR(DaysSinceTillage(100, days, 2), 0.3, 1e-15);
    EXPECT_NEAR(DaysSinceTillage(250, days, 2), 0.3, 1e-15);
    EXPECT_NEAR(DaysSinceTillage(101, days, 2), 1.0, 1e-15);
    EXPECT_NEAR(DaysSinceTillage(200, days, 2), 100.0, 1e-15);
    // The latest tillage on or before the day counts: day 300 refers to day 250 and gives 50, not
    // the 200 days since day 100.
    EXPECT_NEAR(DaysSinceTillage(300, days, 2), 50.0, 1e-15);
    // before the year's first tillage: from the last one of the year before
    EXPECT_NEAR(DaysSinceTillage(10, days, 2), 126.0, 1e-15);
    // no tillage days
    EXPECT_EQ(DaysSinceTillage(150, std::vector<int>{-9999}, 0), 0.0);
    // The third argument is the number of tillage days, and it decides. The list still has its
    // element 0, so it is not empty even when there is no tillage.
    EXPECT_FALSE(HasTillageDays(std::vector<int>{-9999}, 0));
}

TEST(SealingRelations, EnergyGrowsDuringAnEventAndStartsAnewAfterThePause)
{
    const double t = 10.0, e = RainEnergyPerMm(10.0);
    // Intensity 10 times 20.62 per mm over one hour adds 206.2, so the stored 100 becomes 306.2.
    const double step = t * e * 1.0;  // 60 min, no cover
    EXPECT_NEAR(EnergyAfter(100.0, t, e, 0.0, 60.0, 0.0, 0.5, 3.0), 100.0 + step, 1e-12);
    // a dry step keeps EKIN while the pause is below the minimum ...
    EXPECT_NEAR(EnergyAfter(100.0, 0.0, 0.0, 0.0, 60.0, 0.25, 0.5, 3.0), 100.0, 1e-12);
    // ... and sets it to 0 once it reaches it
    EXPECT_EQ(EnergyAfter(100.0, 0.0, 0.0, 0.0, 60.0, 0.5, 0.5, 3.0), 0.0);
    // full cover keeps the energy from growing
    EXPECT_NEAR(EnergyAfter(100.0, t, e, 1.0, 60.0, 0.0, 0.5, 3.0), 100.0, 1e-12);
    // no tillage: 0
    EXPECT_EQ(EnergyAfter(100.0, t, e, 0.0, 60.0, 0.0, 0.5, 0.0), 0.0);
}

TEST(SealingRelations, WaterAboveTheCapacityLeavesAsDirectRunoff)
{
    // Water of 12 and surface water of 3 are pooled to 15. The capacity takes 10 as input and the
    // remaining 5 runs off; the surface field keeps the pooled 15.
    const Water w = SplitWater(12.0, 3.0, 10.0, true);
    EXPECT_NEAR(w.runoff, 5.0, 1e-15);
    EXPECT_NEAR(w.input, 10.0, 1e-15);
    EXPECT_NEAR(w.surface, 15.0, 1e-15);
    EXPECT_NEAR(12.0 + 3.0, w.input + w.runoff, 1e-15);
    // Without tillage the capacity is not applied: all 15 becomes input although the limit passed
    // is 1.
    const Water untilled = SplitWater(12.0, 3.0, 1.0, false);
    EXPECT_EQ(untilled.runoff, 0.0);
    EXPECT_NEAR(untilled.input, 15.0, 1e-15);
    EXPECT_EQ(SplitWater(2.0, 0.0, 10.0, true).runoff, 0.0);
}

TEST(SealingRelations, TracersEnteringAndLeaving)
{
    // With the flag false the result is an amount, the sum of two products: 2 * 0.5 + 3 * 4 = 13.
    EXPECT_NEAR(TracerEntering(2.0, 0.5, false, 3.0, 0.0, 4.0), 1.0 + 12.0, 1e-15);
    // With the flag true the result is a mean weighted by water: (2 * 1 + 4 * 3) / 4 = 3.5. If the
    // second weight is 0, the first value 2 comes back unchanged.
    EXPECT_NEAR(TracerEntering(2.0, 1.0, true, 4.0, 1.0, 3.0), (2.0 * 1.0 + 4.0 * 3.0) / 4.0, 1e-15);
    EXPECT_NEAR(TracerEntering(2.0, 1.0, true, 4.0, 1.0, 0.0), 2.0, 1e-15);
    // the amount leaving scales with S M / (QDSU + S), capped by S c_max
    const TracerOut out = TracerLeaving(10.0, false, 100.0, 4.0, 1.0);
    // 4 * 10 / (1 + 4) = 8 leaves, well under the cap of 4 * 100, and 2 stays behind.
    EXPECT_NEAR(out.stored, 10.0 - 8.0, 1e-15);
    EXPECT_NEAR(out.flux, 8.0, 1e-15);
    const TracerOut capped = TracerLeaving(10.0, false, 0.5, 4.0, 1.0);
    // The same ratio would again give 8, but the cap is now 4 * 0.5 = 2, so 8 stays stored.
    EXPECT_NEAR(capped.stored, 8.0, 1e-15);
    EXPECT_NEAR(capped.flux, 2.0, 1e-15);
    // With the flag true the value 7 leaves unchanged, and the limit of 0 does not hold it back.
    EXPECT_NEAR(TracerLeaving(7.0, true, 0.0, 4.0, 1.0).flux, 7.0, 1e-15);
    EXPECT_EQ(TracerLeaving(7.0, false, 1.0, 4.0, 0.0).stored, 7.0);
}

namespace
{
// Lines of a text for ReadExpressionBlock.
struct Lines
{
    explicit Lines(const std::string& t) : text(t) {}
    // Returns the next line without its newline and sets broken when a newline ended it. For
    // "a\nb" it gives "a" with broken true, then "b" with broken false, then returns false. A
    // newline at the very end of the text yields no extra empty line.
    bool operator()(std::string& line, bool& broken)
    {
        if (pos >= text.size()) return false;
        const std::size_t end = text.find('\n', pos);
        broken = end != std::string::npos;
        line = text.substr(pos, broken ? end - pos : std::string::npos);
        pos = broken ? end + 1 : text.size();
        return true;
    }
    std::string text;
    std::size_t pos = 0;
};

struct BlockCase
{
    // Becomes part of the test's name through the generator passed to INSTANTIATE_TEST_SUITE_P, so
    // it may hold no blanks or punctuation.
    const char* name;
    const char* text;
    BlockResult result;
    // Stays empty for each result other than Found, even where an expression such as "Z = 1" was
    // passed before the closing brace turned out to be absent.
    std::vector<std::string> expressions;
};
}  // namespace

class ExpressionBlock : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(ExpressionBlock, IsReadAsOneBlock)
{
    std::vector<std::string> list;
    Lines lines(GetParam().text);
    // Runs first because it fills the list that the next line compares.
    EXPECT_EQ(ReadExpressionBlock(lines, list), GetParam().result);
    EXPECT_EQ(list, GetParam().expressions);
}

// Blanks, tabs and line breaks are dropped even inside an expression, so "6 5" becomes 65 and V
// may run over two lines. Text after the last semicolon, such as "tail", is not an expression. An
// empty block does not end the search; the filled one after it is used.
INSTANTIATE_TEST_SUITE_P(
    Sealing, ExpressionBlock,
    ::testing::Values(
        BlockCase{"OneLine",
                  "1\nSiltingUpExpressions { Z = 0.01; Y = 5; X = 65; W = 20; V = X * R / 60; }\n",
                  BlockResult::Found,
                  {"Z=0.01", "Y=5", "X=65", "W=20", "V=X*R/60"}},
        BlockCase{
            "BraceOnTheNextLine",
            "SiltingUpExpressions\n  \n{ Z = 0.01;\n Y = 5;\n\tX = 6 5;\n W = 20 ; V = X *\n R / 60; tail }",
            BlockResult::Found,
            {"Z=0.01", "Y=5", "X=65", "W=20", "V=X*R/60"}},
        BlockCase{"NoOpeningBrace", "SiltingUpExpressions\nZ = 1; }\n", BlockResult::NoOpening, {}},
        BlockCase{"NoClosingBrace", "SiltingUpExpressions { Z = 1;\nY = 2;\n", BlockResult::NoClosing, {}},
        BlockCase{"NoExpression", "SiltingUpExpressions { }", BlockResult::NoExpression, {}},
        BlockCase{"NoKeyword", "something else\n", BlockResult::NoExpression, {}},
        BlockCase{"EmptyBlockThenAFilledOne",
                  "SiltingUpExpressions { }\nSiltingUpExpressions { Z = 2; }\n",
                  BlockResult::Found,
                  {"Z=2"}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(SealingRelations, CapacityGroupBeginsWithTheFirstAssignmentOfV)
{
    // The result is an index from 0: V is assigned at position 2, and "U=V" does not count because
    // V stands on its right side. Without such an assignment the list size comes back, which makes
    // the group empty.
    EXPECT_EQ(CapacityGroupStart({"Z=1", "Y=2", "V=3", "U=V"}), 2u);
    EXPECT_EQ(CapacityGroupStart({"Z=1"}), 1u);
}

TEST(SealingRelations, NamesLongerThanTheVariableListHoldsAreRefused)
{
    // A name may have 30 characters; 31 is refused. The e in 1.5e3 belongs to the number and
    // starts no name. The column in the message counts from 1: in "V=2*ABC..." the name begins at
    // 5.
    EXPECT_EQ(OverlongNameError("V=X*R/60"), "");
    EXPECT_EQ(OverlongNameError("V=1.5e3*ABCDEFGHIJKLMNOPQRSTUVWXYZABCD"), "");  // 30 characters
    EXPECT_EQ(OverlongNameError("V=2*ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"),
              "Error: Too long variable name ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE (col 5)");
}
}  // namespace sealingtest
