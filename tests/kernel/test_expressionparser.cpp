// Expression parser: exact answers for precedence, operator rules, functions,
// constants, variables, assignments and every error, and independent parsers
// in a parallel cell loop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/expressionparser.h"

namespace
{

struct Case
{
    const char* line;
    const char* answer;
};

// Evaluated in order on one parser with its own variable list: the variable
// rows depend on the assignments before them.
const Case kCases[] = {
    // Precedence and associativity.
    {"2+3*4", "Ans = 14"},
    {"(2+3)*4", "Ans = 20"},
    {"10-4-3", "Ans = 3"},
    {"8/4/2", "Ans = 1"},
    {"2*3^2", "Ans = 18"},
    {"2^3^2", "Ans = 64"},
    {"-2^2", "Ans = 4"},
    {"2^-1", "Ans = 0.5"},
    {"2*-3", "Ans = -6"},
    {"1+2 = 3", "Ans = 1"},
    {"1 < 2 = 1", "Ans = 1"},
    {"1 + 1 << 2", "Ans = 8"},
    {"((1))", "Ans = 1"},
    // Comparisons.
    {"2 <> 3", "Ans = 1"},
    {"2 <= 2", "Ans = 1"},
    {"3 >= 4", "Ans = 0"},
    {"3 > 4", "Ans = 0"},
    {"3 < 4", "Ans = 1"},
    {"2 = 2.5", "Ans = 0"},
    // Integer operators on truncated operands.
    {"6 & 3", "Ans = 2"},
    {"6 | 3", "Ans = 7"},
    {"6 || 3", "Ans = 5"},
    {"6.9 & 3.9", "Ans = 2"},
    {"1 << 33", "Ans = 2"},
    {"-8 >> 1", "Ans = -4"},
    {"7 % 3", "Ans = 1"},
    {"7.9 % 3", "Ans = 1"},
    {"-7 % 3", "Ans = -1"},
    {"7 % 0", "Ans = nan"},
    {"7 % 0.5", "Ans = nan"},
    // Factorial.
    {"3!", "Ans = 6"},
    {"0!", "Ans = 1"},
    {"1!", "Ans = 1"},
    {"3! !", "Ans = 720"},
    {"-3!", "Ans = -3"},
    {"factorial(-2147483648)", "Ans = -2.14748e+09"},
    {"2^3!", "Ans = 64"},
    {"factorial(5)", "Ans = 120"},
    {"3!!", "Error: Unknown operator !! (col 2)"},
    {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
    {"factorial(2.5)", "Error: Integer value expected in function factorial (col 15)"},
    {"factorial(2.5) + 1", "Error: Integer value expected in function factorial (col 16)"},
    // Numbers.
    {"1.2.3", "Ans = 1.2"},
    {"2.5e2", "Ans = 250"},
    {"1E-2", "Ans = 0.01"},
    {".5", "Ans = 0.5"},
    {"1e999", "Ans = inf"},
    // Functions (any case; angles in radians; LOG is natural).
    {"abs(-3)", "Ans = 3"},
    {"ABS(-2.5)", "Ans = 2.5"},
    {"exp(0)", "Ans = 1"},
    {"sign(-2)", "Ans = -1"},
    {"sign(0)", "Ans = 0"},
    {"Sign(7)", "Ans = 1"},
    {"sqrt (16)", "Ans = 4"},
    {"log(euler)", "Ans = 1"},
    {"log10(1000)", "Ans = 3"},
    {"sin(pi/2)", "Ans = 1"},
    {"cos(0)", "Ans = 1"},
    {"tan(0)", "Ans = 0"},
    {"asin(1)*2", "Ans = 3.14159"},
    {"acos(1)", "Ans = 0"},
    {"atan(1)*4", "Ans = 3.14159"},
    {"-sqrt(4)", "Ans = -2"},
    {"-sqrt(4)^2", "Ans = 4"},
    {"sqrt(sqrt(16))", "Ans = 2"},
    // The platform's real arithmetic, no errors.
    {"1/0", "Ans = inf"},
    {"log(0)", "Ans = -inf"},
    // Constants.
    {"pi", "Ans = 3.14159"},
    {"EULER", "Ans = 2.71828"},
    {"Pi*2", "Ans = 6.28319"},
    // Variables (any case) and assignments.
    {"x = 3", "Ans = 3"},
    {"X*2", "Ans = 6"},
    {"x*2", "Ans = 6"},
    {"ans", "Ans = 6"},
    {"ANS + 1", "Ans = 7"},
    {"y = x + 1", "Ans = 4"},
    {"Y", "Ans = 4"},
    {"x=y*2", "Ans = 8"},
    {"x", "Ans = 8"},
    {"pi = 5", "Ans = 5"},
    {"pi", "Ans = 3.14159"},
    {"x < y", "Ans = 0"},
    {"x == 3", "Error: Unknown operator == (col 3)"},
    {"x = ", "Error: Unexpected end of expression (col 5)"},
    {"z = 2 3", "Error: Unexpected part: 3 (col 7)"},
    {"z", "Ans = 2"},  // assigned before the error in the line above
    // Every error id.
    {"3 # 4", "Error: Syntax error in part: # 4 (col 3)"},
    {"x #", "Error: Syntax error in part: # (col 3)"},
    {"(1+2", "Error: Parentesis ) missing (col 5)"},
    {"(1+2 3)", "Error: Parentesis ) missing (col 6)"},
    {"", "Error: Empty expression (col 1)"},
    {"   ", "Error: Empty expression (col 4)"},
    {"3 4", "Error: Unexpected part: 4 (col 3)"},
    {"3 sin(1)", "Error: Unexpected part: sin (col 3)"},
    {"3 x", "Error: Unexpected part: x (col 3)"},
    {"2+", "Error: Unexpected end of expression (col 3)"},
    {"-", "Error: Unexpected end of expression (col 2)"},
    {"2*)", "Error: Value expected (col 3)"},
    {"--3", "Error: Value expected (col 2)"},
    {"3 )", "Error: Unknown operator ) (col 3)"},
    {"2*+3", "Error: Unknown operator *+ (col 2)"},
    {"2(3)", "Error: Unknown operator ( (col 2)"},
    {"foo(2)", "Error: Unknown function foo (col 7)"},
    {"-foo(2) * 3", "Error: Unknown function foo (col 9)"},
    {"q+1", "Error: Unknown variable q (col 1)"},
    {"1 + q", "Error: Unknown variable q (col 5)"},
};

TEST(ExpressionParser, TableOfExactAnswers)
{
    ExpressionParser parser;
    for (const Case& c : kCases) EXPECT_EQ(parser.Evaluate(c.line), c.answer) << "line: \"" << c.line << "\"";
}

TEST(ExpressionParser, LineLengthLimit)
{
    ExpressionParser parser;
    const std::string ok = "1" + std::string(252, ' ') + "+1";
    ASSERT_EQ(ok.size(), 255u);
    EXPECT_EQ(parser.Evaluate(ok), "Ans = 2");
    EXPECT_EQ(parser.Evaluate(ok + " "),
              "Error: Too long expression, maximum number of characters exceeded (col -1)");
    // "Ans" keeps the last successful value.
    double ans = 0;
    ASSERT_EQ(parser.GetVariable("Ans", ans), 1);
    EXPECT_EQ(ans, 2);
    EXPECT_EQ(parser.Result(), 2);
}

TEST(ExpressionParser, LongNamesAreNeitherTruncatedNorConfused)
{
    VariableList list;
    ExpressionParser parser(list);
    const std::string a = "infiltration_capacity_of_the_silted_surface_a";
    const std::string b = "infiltration_capacity_of_the_silted_surface_b";
    EXPECT_EQ(parser.Evaluate(a + " = 1.5"), "Ans = 1.5");
    EXPECT_EQ(parser.Evaluate(b + " = 2.5"), "Ans = 2.5");
    EXPECT_EQ(list.Size(), 3u);  // a, b and Ans
    EXPECT_EQ(parser.Evaluate("INFILTRATION_CAPACITY_OF_THE_SILTED_SURFACE_A * 2"), "Ans = 3");
    const std::string unknown = "kinetic_energy_of_the_rain_in_the_previous_time_step";
    EXPECT_EQ(parser.Evaluate(unknown), "Error: Unknown variable " + unknown + " (col 1)");
}

TEST(ExpressionParser, VariableListOperations)
{
    VariableList list;
    EXPECT_TRUE(list.AddVariable("Ekin", 1.0));
    list.SetVariable("EKIN", 2.0);  // same variable, any case
    EXPECT_EQ(list.Size(), 1u);
    double v = -1;
    EXPECT_EQ(list.GetVariable("ekin", v), 1);
    EXPECT_EQ(v, 2.0);
    v = -1;
    EXPECT_EQ(list.GetVariable("missing", v), 0);
    EXPECT_EQ(v, -1);  // unchanged

    // A parser bound to the caller's list reads and writes that list.
    {
        ExpressionParser parser(&list);
        EXPECT_EQ(parser.Evaluate("Z = ekin * 10"), "Ans = 20");
    }
    EXPECT_EQ(list.GetVariable("z", v), 1);  // the list outlives the parser
    EXPECT_EQ(v, 20);
    list.ClearVariables();
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(list.GetVariable("z", v), 0);

    // Parsers without a list have lists of their own.
    ExpressionParser first, second;
    first.Evaluate("a = 1");
    EXPECT_EQ(second.Evaluate("a"), "Error: Unknown variable a (col 1)");
}

// The silting-up model evaluates its formulas from a parallel loop over rows,
// with one list and one parser per row.
TEST(ExpressionParser, IndependentParsersInParallelLoop)
{
    const int rows = 400;
    const int cols = 50;
    int wrong = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : wrong)
    for (int row = 1; row <= rows; ++row)
    {
        VariableList list;
        ExpressionParser parser(list);
        for (int col = 1; col <= cols; ++col)
        {
            parser.SetVariable("A", row);
            parser.SetVariable("B", col);
            if (parser.Evaluate("Z = A*1000 + B").find("Error") != std::string::npos) ++wrong;
            if (parser.Evaluate("Y = sqrt(A) * (B % 7)").find("Error") != std::string::npos) ++wrong;
            if (parser.Evaluate("W = C + 1") != "Error: Unknown variable C (col 5)") ++wrong;
            double z = 0, y = 0;
            if (!parser.GetVariable("z", z) || z != row * 1000.0 + col) ++wrong;
            if (!parser.GetVariable("y", y) || y != std::sqrt(double(row)) * (col % 7)) ++wrong;
        }
        parser.ClearVariables();
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
