// Abstractions: modes, parameters, dated tables, rule abstractions, buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "routing/abstraction.h"
#include "routing/routunits.h"
#include "routing_fixture.h"

namespace
{
class AbstractionTest : public torvi_test::RoutingTest
{
protected:
    AbstractionTest() { MakeArrays(2, 1, 0, 1, {10, 0.5, 0.5}); }
    // An abstraction of a 10 km2 subbasin, hourly, read from "AL <n> ...".
    routing::Abstraction Make(const std::string& text, int tracers = 0, StepDate start = {1, 1, 1, 2001})
    {
        routing::Abstraction a;
        a.AttachToSubbasin(log_.get(), std::vector<std::string>(tracers + 1, "chl"), 10.0, 1.0, 60.0, dir_);
        std::size_t pos = text.find(' ', 3);  // after "AL <n>"
        a.ReadAbstractionParams(std::stoi(text.substr(3)), text, pos, start);
        return a;
    }
    void ReadRules(routing::Abstraction& a, const std::string& control)
    {
        const std::string path = scratch_.Write("control.txt", control);
        routingtest::File f(std::fopen(path.c_str(), "r"));
        a.ReadAbstractionRules(f.get());
    }
};

TEST_F(AbstractionTest, ThresholdFractionAndMaximum)
{
    routing::Abstraction a = Make("AL 2 = extern out2.txt 1 0.5 10 mm");
    EXPECT_EQ(a.GetMode(), routing::Abstraction::kExtern);
    double p = 0.0;
    EXPECT_DOUBLE_EQ(a.AbstractStep(arrays_, p, 5.0, StepDate{1, 1, 1, 2001}), 2.0);
    EXPECT_DOUBLE_EQ(p, 2.0);
    // what is left is below the threshold: nothing
    p = 4.5;
    EXPECT_DOUBLE_EQ(a.AbstractStep(arrays_, p, 5.0, StepDate{1, 1, 1, 2001}), 0.0);
    EXPECT_DOUBLE_EQ(p, 4.5);
    // the second abstraction of a subbasin sees what the first took
    routing::Abstraction b = Make("AL 3 = intern 1 0.5 1.5 mm");
    p = 0.0;
    a.AbstractStep(arrays_, p, 5.0, StepDate{1, 1, 1, 2001});
    EXPECT_DOUBLE_EQ(b.AbstractStep(arrays_, p, 5.0, StepDate{1, 1, 1, 2001}),
                     1.5);  // 2 by the fraction, capped
    EXPECT_DOUBLE_EQ(p, 3.5);
    // taking leaves at least the threshold
    routing::Abstraction c = Make("AL 4 = intern 1 0.9 10 mm");
    p = 0.5;
    EXPECT_DOUBLE_EQ(c.AbstractStep(arrays_, p, 2.0, StepDate{1, 1, 1, 2001}), 0.5);  // 0.9 by the fraction
}

TEST_F(AbstractionTest, DischargeUnitsBecomeDepths)
{
    for (const char* unit : {"m3/s", "m^3/s", "m3s)"})
    {
        routing::Abstraction a = Make(std::string("AL 1 = intern 1 0.5 2 ") + unit);
        EXPECT_DOUBLE_EQ(a.qmin, routing::ToDepth(1, 10, 60)) << unit;
        EXPECT_DOUBLE_EQ(a.amax, routing::ToDepth(2, 10, 60));
    }
    routing::Abstraction mm = Make("AL 1 = intern 1 0.5 2 mm");
    EXPECT_DOUBLE_EQ(mm.qmin, 1.0);
    // the area check keeps the volume of the limits
    mm.RescaleArea(20.0);
    EXPECT_DOUBLE_EQ(mm.qmin * 20.0, 1.0 * 10.0);
    EXPECT_DOUBLE_EQ(mm.amax * 20.0, 2.0 * 10.0);
}

TEST_F(AbstractionTest, ModeWords)
{
    EXPECT_EQ(Make("AL 1 = intern) 1 0.5 2 mm").GetMode(), routing::Abstraction::kIntern);
    EXPECT_EQ(Make("AL 1 = intern_with_rule").GetMode(), routing::Abstraction::kInternWithRule);
    EXPECT_EQ(Make("AL 1 = intern_with_rule_from_reservoir").GetMode(),
              routing::Abstraction::kInternFromReservoir);
    EXPECT_EQ(torvi_test::CodeOf([&] { Make("AL 1 = foo"); }), 44);
    EXPECT_NE(Screen().find("the modus \"foo\" is not supported for abstraction 1"), std::string::npos);
}

TEST_F(AbstractionTest, OutputFileHeaderAndBuffer)
{
    routing::Abstraction a = Make("AL 7 = extern ab7.out 0 1 100 mm", 2);
    EXPECT_EQ(a.BufferCapacity(), 2097152 / (8 * 3 + 32));
    EXPECT_EQ(Make("AL 8 = extern ab8.out 0 1 100 mm").BufferCapacity(), 52428);
    a.BufferRecord(StepDate{1, 1, 1, 2001}, {1.5, 2, 3});
    a.BufferRecord(StepDate{2, 1, 1, 2001}, {0.25, 0, 0});
    a.FlushBuffer(1);
    EXPECT_EQ(scratch_.Read("ab7.out"),
              "YY\tMM\tDD\tHH\tm^3/s\tchl\tchl\nabstraction_7\nYY\tMM\tDD\tHH\tm^3/s\tchl\tchl\n"
              "2001\t 1\t 1\t 1\t1.5\t2\t3\n2001\t 1\t 1\t 2\t0.25\t0\t0\n");
    EXPECT_EQ(a.BufferedRecords(), 0);
    // an output file that cannot be appended: 65
    a.BufferRecord(StepDate{3, 1, 1, 2001}, {1, 0, 0});
    std::remove(a.OutputFile().c_str());
    scratch_.Write("ab7.out/blocker", "");
    EXPECT_EQ(torvi_test::CodeOf([&] { a.FlushBuffer(1); }), 65);
}

// Records that do not reach the file (a full device) end the run with 65 and
// the system's reason, as a failed open does; once they passed without a word.
TEST_F(AbstractionTest, ElementRecordsOnAFullDeviceFail)
{
    const std::string full = dir_ + "full_device";
    TORVI_FULL_DEVICE_OR_SKIP(full);
    const std::vector<double> buffer = {2001, 1, 1, 1, 1.5, 2001, 1, 1, 2, 2.5};
    EXPECT_EQ(torvi_test::CodeOf([&] { routing::AppendElementRecords(*log_, full, 64, buffer, 2, 5, 5); }),
              65);
    EXPECT_NE(Screen().find("error writing reservoir file " + full + " (No space left on device)"),
              std::string::npos)
        << Screen();
    const std::string missing = dir_ + "no/such/folder/lake_12.out";
    EXPECT_EQ(torvi_test::CodeOf([&] { routing::AppendElementRecords(*log_, missing, 64, buffer, 2, 5, 5); }),
              65);
    EXPECT_NE(
        Screen().find("error opening reservoir file " + missing + " (No such file or directory; the folder " +
                      dir_ + "no/such/folder does not exist)"),
        std::string::npos)
        << Screen();
}

TEST_F(AbstractionTest, DatedTable)
{
    scratch_.Write("abs.txt",
                   "date and values\n2001 1 1 1 1.0 -9999\n2001 1 1 2 2.0 0.5\n2001 1 1 3 3.0 0.5\n");
    torvi_test::WorkingDirectory wd(dir_);
    routing::Abstraction a =
        Make("AL 3 = from_file input_file = abs.txt column = 0 output = abstr3.out", 0, {2, 1, 1, 2001});
    double p = 0.0;
    // the initialisation pass stays on the start row
    EXPECT_DOUBLE_EQ(a.AbstractStep(arrays_, p, 100, StepDate{0, 0, 0, 0}), routing::ToDepth(2.0, 10, 60));
    p = 0.0;
    EXPECT_DOUBLE_EQ(a.AbstractStep(arrays_, p, 100, StepDate{2, 1, 1, 2001}), routing::ToDepth(2.0, 10, 60));
    p = 0.0;
    EXPECT_DOUBLE_EQ(a.AbstractStep(arrays_, p, 0.1, StepDate{3, 1, 1, 2001}), 0.1);  // at most what is there
    // a SpinUp repetition: the table starts again at the start date
    a.RewindInput();
    p = 0.0;
    EXPECT_DOUBLE_EQ(a.AbstractStep(arrays_, p, 100, StepDate{2, 1, 1, 2001}), routing::ToDepth(2.0, 10, 60));
    p = 0.0;
    EXPECT_DOUBLE_EQ(a.AbstractStep(arrays_, p, 100, StepDate{3, 1, 1, 2001}), routing::ToDepth(3.0, 10, 60));
    // a gap (-9999) takes nothing
    routing::Abstraction g =
        Make("AL 4 = from_file input_file = abs.txt column = 1 output = abstr4.out", 0, {1, 1, 1, 2001});
    p = 0.0;
    EXPECT_DOUBLE_EQ(g.AbstractStep(arrays_, p, 100, StepDate{1, 1, 1, 2001}), 0.0);
    // a start date the table does not hold; a column it does not have
    EXPECT_EQ(
        torvi_test::CodeOf(
            [&] {
                Make("AL 5 = from_file input_file = abs.txt column = 0 output = a5.out", 0, {1, 2, 1, 2001});
            }),
        38);
    EXPECT_NE(Screen().find("starting date 2.1.2001, 1. h in abs.txt not found."), std::string::npos);
    EXPECT_EQ(
        torvi_test::CodeOf(
            [&] {
                Make("AL 6 = from_file input_file = abs.txt column = 5 output = a6.out", 0, {1, 1, 1, 2001});
            }),
        38);
    EXPECT_EQ(
        torvi_test::CodeOf(
            [&] {
                Make("AL 7 = from_file input_file = none.txt column = 0 output = a7.out", 0, {1, 1, 1, 2001});
            }),
        37);
}

TEST_F(AbstractionTest, RuleAbstractionAndLinkCap)
{
    const std::string rules =
        "[abstraction_rule_abstraction_4]\n2\n0 0\n10 10\nTargetCap = 6\n"
        "[abstraction_rule_abstraction_5]\n2\n0 0\n10 10\n"
        "[abstraction_rule_abstraction_6]\n2\n0 0\n1e6 10\nWeekDays = 1\nstart_hour = 0\nstop_hour = 24\n";
    routing::Abstraction a = Make("AL 4 = extern_with_rule ab4.out");
    ReadRules(a, rules);
    double p = 0.0;
    const double q = routing::ToDepth(4.0, 10, 60);  // 4 m3/s available
    EXPECT_NEAR(a.AbstractStep(arrays_, p, q, StepDate{1, 1, 1, 2001}), routing::ToDepth(4.0, 10, 60), 1e-12);
    p = 0.0;
    // above the table: the last value of the column, at most what is there
    EXPECT_NEAR(a.AbstractStep(arrays_, p, routing::ToDepth(40.0, 10, 60), StepDate{1, 1, 1, 2001}),
                routing::ToDepth(10.0, 10, 60), 1e-12);
    // linked to a receiver already carrying 3 m3/s: at most the cap 6 together
    a.SetReceiver(1, 0, 0, 3, 5.0);
    arrays_.qgRouting[0][3] = routing::ToDepth(3.0, 5.0, 60);
    p = 0.0;
    EXPECT_NEAR(a.AbstractStep(arrays_, p, q, StepDate{1, 1, 1, 2001}), routing::ToDepth(3.0, 10, 60), 1e-6);
    // a linked rule without TargetCap takes nothing
    routing::Abstraction b = Make("AL 5 = intern_with_rule");
    ReadRules(b, rules);
    b.SetReceiver(1, 0, 0, 3, 5.0);
    p = 0.0;
    EXPECT_EQ(b.AbstractStep(arrays_, p, q, StepDate{1, 1, 1, 2001}), 0.0);
    // from the reservoir: Mondays only, never in the initialisation pass, never without WeekDays
    routing::Abstraction c = Make("AL 6 = intern_with_rule_from_reservoir");
    ReadRules(c, rules);
    EXPECT_DOUBLE_EQ(c.EvaluateRule(arrays_, StepDate{12, 1, 1, 2001}, 5e5), 5.0);
    EXPECT_DOUBLE_EQ(c.EvaluateRule(arrays_, StepDate{12, 2, 1, 2001}, 5e5), 0.0);
    EXPECT_DOUBLE_EQ(c.EvaluateRule(arrays_, StepDate{0, 0, 0, 0}, 5e5), 0.0);
    routing::Abstraction d = Make("AL 5 = intern_with_rule_from_reservoir");
    ReadRules(d, rules);
    EXPECT_DOUBLE_EQ(d.EvaluateRule(arrays_, StepDate{12, 1, 1, 2001}, 5), 0.0);
    routing::Abstraction e = Make("AL 9 = intern_with_rule");
    EXPECT_EQ(torvi_test::CodeOf([&] { ReadRules(e, rules); }), 34);
}

// Numbers of an abstraction's description: one that is missing, not finite
// or beyond int stops with 44 and the abstraction's message.
TEST_F(AbstractionTest, BadNumbersOfTheDescription)
{
    struct
    {
        const char* text;
        const char* message;
    } errors[] = {
        {"AL 1 = intern nan 0.5 2 mm", "error reading Qmin, fraction and Amax for abstraction 1"},
        {"AL 1 = extern a.out 1 inf 2 mm", "error reading Qmin, fraction and Amax for abstraction 1"},
        {"AL 1 = intern 1 0.5", "error reading Qmin, fraction and Amax for abstraction 1"},
        // the column in the one message shape, naming the word (before: "error reading input_file,
        // column and output")
        {"AL 1 = from_file input_file = q.txt column = 4294967297 output = a.out",
         "the column of input_file for abstraction 1 in the routing description: 4294967297 is outside "
         "-2147483648 .. 2147483647"},
        {"AL 1 = from_file input_file = q.txt column = 1.5 output = a.out",
         "the column of input_file for abstraction 1 in the routing description: 1.5 is the real number 1.5, "
         "not an integer"},
        {"AL 1 = from_file input_file = q.txt column = x output = a.out",
         "error reading input_file, column and output for abstraction 1"},
        {"AL 1 =", "the modus \"\" is not supported for abstraction 1"},
    };
    for (const auto& e : errors)
    {
        SCOPED_TRACE(e.text);
        screen_.str("");
        EXPECT_EQ(torvi_test::CodeOf([&] { Make(e.text); }), 44);
        EXPECT_NE(Screen().find(e.message), std::string::npos) << Screen();
    }
}

}  // namespace
