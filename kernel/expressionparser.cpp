// Expression parser used by the silting-up model for user-defined formulas.
//
// Grammar, from the lowest precedence to the highest; every two-operand
// operator associates from left to right:
//   statement   name "=" bitwise  |  bitwise
//   bitwise     & | << >>          (32-bit integers, shift counts modulo 32)
//   comparison  = <> < > <= >=     (1 true, 0 false)
//   sum         + -
//   product     * / % ||           (% and || on 32-bit integers; || is xor)
//   power       ^                  (so 2^3^2 is (2^3)^2)
//   factorial   postfix !, repeatable
//   unary       -primary, -function(...), function(...), primary
//   primary     number | name | "(" bitwise ")"
// Unary minus binds tighter than "^" and "!", so -2^2 is 4. Operator tokens
// are the longest run of the characters &|<>=+/*%^!, so "*+" is one (unknown)
// operator and "3!!" is an error while "3! !" is 720.
//
// Error ids and their texts (column = 1-based column of the token at fault):
//   1   Syntax error in part: <rest>   a character that starts no token
//   3   Parentesis ) missing           "(" not closed
//   4   Empty expression               no token at all
//   5   Unexpected part: <token>       a value after a complete expression
//   6   Unexpected end of expression   the line ends where a value is expected
//   7   Value expected                 another token where a value is expected
//   101 Unknown operator <token>       an operator or ")" after a complete expression
//   102 Unknown function <name>
//   103 Unknown variable <name>
//   200 Too long expression, ...       more than 255 characters (column -1)
//   400 Integer value expected in function factorial
#include "kernel/expressionparser.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{

constexpr double kEuler = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

// Operator codes; the code decides the precedence level.
enum Operator
{
    kAnd = 0,
    kOr = 1,
    kShiftLeft = 2,
    kShiftRight = 3,
    kEqual = 4,
    kNotEqual = 5,
    kLess = 6,
    kGreater = 7,
    kLessEqual = 8,
    kGreaterEqual = 9,
    kPlus = 10,
    kMinus = 11,
    kMultiply = 12,
    kDivide = 13,
    kModulus = 14,
    kXor = 15,
    kPower = 16,
    kFactorial = 17,
    kNoOperator = -1,
};

struct OperatorText
{
    std::string_view text;
    int code;
};

constexpr OperatorText kOperators[] = {
    {"&", kAnd},       {"|", kOr},    {"<<", kShiftLeft}, {">>", kShiftRight}, {"=", kEqual},
    {"<>", kNotEqual}, {"<", kLess},  {">", kGreater},    {"<=", kLessEqual},  {">=", kGreaterEqual},
    {"+", kPlus},      {"-", kMinus}, {"*", kMultiply},   {"/", kDivide},      {"%", kModulus},
    {"||", kXor},      {"^", kPower}, {"!", kFactorial},
};

int OperatorCode(std::string_view token)
{
    for (const OperatorText& op : kOperators)
    {
        if (op.text == token) return op.code;
    }
    return kNoOperator;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitDot(char c) { return IsDigit(c) || c == '.'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsOperatorChar(char c) { return std::string_view("&|<>=+/*%^!").find(c) != std::string_view::npos; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

// Truncation towards zero to a 32-bit integer. Values that do not fit (and
// NaN) give the most negative integer, as the processor's own conversion does.
std::int32_t ToInt32(double x)
{
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

double Sign(double x)
{
    if (x > 0.0) return 1.0;
    if (x < 0.0) return -1.0;
    return 0.0;
}

const char* const kFactorialText = "Integer value expected in function factorial";

// x·(x−1)·…·2 for an integer x; 0! = 1 and a negative integer gives itself.
double Factorial(double x, int column)
{
    std::int32_t v = ToInt32(x);
    if (x != static_cast<double>(v)) throw ExpressionParser::Error{column, 400, kFactorialText};
    // Below 2 nothing is multiplied (counting down from the smallest
    // integer would leave the range of int).
    if (v < 2) return v == 0 ? 1.0 : static_cast<double>(v);
    double product = v;
    for (--v; v > 1; --v)
    {
        product *= v;
        if (std::isinf(product)) break;  // stays infinite, no need to run down a huge argument
    }
    if (product == 0.0) product = 1.0;
    return product;
}

double ApplyOperator(int code, double a, double b)
{
    switch (code)
    {
        case kAnd:
            return ToInt32(a) & ToInt32(b);
        case kOr:
            return ToInt32(a) | ToInt32(b);
        case kShiftLeft:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(ToInt32(a)) << (ToInt32(b) & 31));
        case kShiftRight:
            return ToInt32(a) >> (ToInt32(b) & 31);
        case kEqual:
            return a == b;
        case kNotEqual:
            return a != b;
        case kLess:
            return a < b;
        case kGreater:
            return a > b;
        case kLessEqual:
            return a <= b;
        case kGreaterEqual:
            return a >= b;
        case kPlus:
            return a + b;
        case kMinus:
            return a - b;
        case kMultiply:
            return a * b;
        case kDivide:
            return a / b;
        case kModulus:
        {
            // A divisor that truncates to 0 has no remainder: not-a-number.
            std::int32_t divisor = ToInt32(b);
            if (divisor == 0) return std::numeric_limits<double>::quiet_NaN();
            if (divisor == -1) return 0.0;  // avoids the overflow of the most negative integer % -1
            return ToInt32(a) % divisor;
        }
        case kXor:
            return ToInt32(a) ^ ToInt32(b);
        case kPower:
            return std::pow(a, b);
        default:
            return 0.0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// VariableList

std::size_t VariableList::IndexOf(std::string_view name) const
{
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (EqualNoCase(records_[i].name, name)) return i;
    return records_.size();
}

const VariableList::Record* VariableList::Find(std::string_view name) const
{
    const std::size_t i = IndexOf(name);
    return i < records_.size() ? &records_[i] : nullptr;
}

bool VariableList::AddVariable(std::string_view name, double value)
{
    const std::size_t i = IndexOf(name);
    if (i < records_.size())
    {
        Record& r = records_[i];
        r.name.assign(name.data(), name.size());
        r.value = value;
        return true;
    }
    records_.push_back(Record{std::string(name), value});
    return true;
}

int VariableList::GetVariable(std::string_view name, double& value) const
{
    if (const Record* r = Find(name))
    {
        value = r->value;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// ExpressionParser

ExpressionParser::ExpressionParser(VariableList* variables)
{
    if (variables)
    {
        variables_ = variables;
    }
    else
    {
        ownList_ = std::make_unique<VariableList>();
        variables_ = ownList_.get();
    }
    // Room for the longest accepted line, so evaluations do not allocate.
    expression_.reserve(kMaxExpressionLength + 1);
    numberText_.reserve(64);
    output_.reserve(64);
}

int ExpressionParser::Column() const
{
    return static_cast<int>(position_) + 1 - static_cast<int>(token_.size());
}

void ExpressionParser::Fail(int id, std::string_view name) const
{
    std::string message;
    switch (id)
    {
        case 1:
            message = "Syntax error in part: ";
            break;
        case 3:
            message = "Parentesis ) missing";
            break;
        case 4:
            message = "Empty expression";
            break;
        case 5:
            message = "Unexpected part: ";
            break;
        case 6:
            message = "Unexpected end of expression";
            break;
        case 7:
            message = "Value expected";
            break;
        case 101:
            message = "Unknown operator ";
            break;
        case 102:
            message = "Unknown function ";
            break;
        case 103:
            message = "Unknown variable ";
            break;
        default:
            message = "Unknown error";
            break;
    }
    message.append(name.data(), name.size());
    throw Error{Column(), id, std::move(message)};
}

void ExpressionParser::NextToken()
{
    tokenType_ = kNone;
    const std::size_t n = expression_.size();
    while (position_ < n && IsBlank(expression_[position_])) ++position_;

    const std::size_t start = position_;
    if (position_ >= n)
    {
        tokenType_ = kDelimiter;
        token_ = std::string_view(expression_).substr(start, 0);
        return;
    }

    const char c = expression_[position_];
    if (c == '(' || c == ')' || c == '-')
    {
        tokenType_ = kDelimiter;
        ++position_;
    }
    else if (IsOperatorChar(c))
    {
        tokenType_ = kDelimiter;
        while (position_ < n && IsOperatorChar(expression_[position_])) ++position_;
    }
    else if (IsDigitDot(c))
    {
        tokenType_ = kNumber;
        while (position_ < n && IsDigitDot(expression_[position_])) ++position_;
        // Scientific notation such as 2.3e-4 or 1.23E50.
        if (position_ < n && Upper(expression_[position_]) == 'E')
        {
            ++position_;
            if (position_ < n && (expression_[position_] == '+' || expression_[position_] == '-'))
                ++position_;
            while (position_ < n && IsDigit(expression_[position_])) ++position_;
        }
    }
    else if (IsAlpha(c))
    {
        while (position_ < n && (IsAlpha(expression_[position_]) || IsDigit(expression_[position_])))
            ++position_;
        // A name directly followed by "(" (blanks allowed) calls a function.
        std::size_t look = position_;
        while (look < n && IsBlank(expression_[look])) ++look;
        tokenType_ = (look < n && expression_[look] == '(') ? kFunction : kName;
    }
    else
    {
        // Nothing starts with this character: the rest of the line is the token.
        tokenType_ = kUnknown;
        position_ = n;
        token_ = std::string_view(expression_).substr(start);
        Fail(1, token_);
    }
    token_ = std::string_view(expression_).substr(start, position_ - start);
}

const std::string& ExpressionParser::Evaluate(std::string_view text)
{
    try
    {
        if (text.size() > kMaxExpressionLength)
            throw Error{-1, 200, "Too long expression, maximum number of characters exceeded"};

        expression_.assign(text.data(), text.size());
        position_ = 0;
        token_ = std::string_view(expression_).substr(0, 0);
        tokenType_ = kNone;

        NextToken();
        if (tokenType_ == kDelimiter && token_.empty()) Fail(4);

        const double value = ParseStatement();

        // Anything left over after a complete expression is an error.
        if (tokenType_ != kDelimiter) Fail(5, token_);
        if (!token_.empty()) Fail(101, token_);

        result_ = value;
        variables_->AddVariable("Ans", result_);
        char number[64];
        std::snprintf(number, sizeof number, "%g", result_);
        output_.assign("Ans = ").append(number);
    }
    catch (const Error& error)
    {
        output_.assign("Error: ").append(error.message).append(" (col ");
        output_.append(std::to_string(error.column)).append(")");
    }
    return output_;
}

double ExpressionParser::ParseStatement()
{
    if (tokenType_ == kName)
    {
        const std::size_t savedPosition = position_;
        const std::string_view name = token_;

        NextToken();
        if (tokenType_ == kDelimiter && token_ == "=")
        {
            NextToken();
            const double value = ParseBitwise();
            variables_->AddVariable(name, value);
            return value;
        }
        // Not an assignment: read the line again from the first token.
        position_ = savedPosition;
        token_ = name;
        tokenType_ = kName;
    }
    return ParseBitwise();
}

double ExpressionParser::ParseBitwise()
{
    double value = ParseComparison();
    for (int op = OperatorCode(token_); op >= kAnd && op <= kShiftRight; op = OperatorCode(token_))
    {
        NextToken();
        const double right = ParseComparison();
        value = ApplyOperator(op, value, right);
    }
    return value;
}

double ExpressionParser::ParseComparison()
{
    double value = ParseSum();
    for (int op = OperatorCode(token_); op >= kEqual && op <= kGreaterEqual; op = OperatorCode(token_))
    {
        NextToken();
        const double right = ParseSum();
        value = ApplyOperator(op, value, right);
    }
    return value;
}

double ExpressionParser::ParseSum()
{
    double value = ParseProduct();
    for (int op = OperatorCode(token_); op == kPlus || op == kMinus; op = OperatorCode(token_))
    {
        NextToken();
        const double right = ParseProduct();
        value = ApplyOperator(op, value, right);
    }
    return value;
}

double ExpressionParser::ParseProduct()
{
    double value = ParsePower();
    for (int op = OperatorCode(token_); op >= kMultiply && op <= kXor; op = OperatorCode(token_))
    {
        NextToken();
        const double right = ParsePower();
        value = ApplyOperator(op, value, right);
    }
    return value;
}

double ExpressionParser::ParsePower()
{
    double value = ParseFactorial();
    while (OperatorCode(token_) == kPower)
    {
        NextToken();
        const double right = ParseFactorial();
        value = ApplyOperator(kPower, value, right);
    }
    return value;
}

double ExpressionParser::ParseFactorial()
{
    double value = ParseUnary();
    while (OperatorCode(token_) == kFactorial)
    {
        NextToken();
        value = Factorial(value, -1);
    }
    return value;
}

double ExpressionParser::ParseUnary()
{
    if (tokenType_ == kDelimiter && OperatorCode(token_) == kMinus)
    {
        NextToken();
        if (tokenType_ == kFunction)
        {
            const std::string_view name = token_;
            NextToken();
            const double argument = ParsePrimary();
            return -CallFunction(name, argument);
        }
        return -ParsePrimary();
    }
    if (tokenType_ == kFunction)
    {
        const std::string_view name = token_;
        NextToken();
        const double argument = ParsePrimary();
        return CallFunction(name, argument);
    }
    return ParsePrimary();
}

double ExpressionParser::ParsePrimary()
{
    double value = 0.0;
    if (tokenType_ == kDelimiter && token_ == "(")
    {
        NextToken();
        value = ParseBitwise();
        if (tokenType_ != kDelimiter || token_ != ")") Fail(3);
        NextToken();
        return value;
    }
    if (tokenType_ == kNumber)
    {
        // The longest start of the token that reads as a decimal number, so
        // 1.2.3 reads as 1.2 and "." as 0. The token is copied so the
        // conversion cannot run on into the following text.
        numberText_.assign(token_.data(), token_.size());
        value = std::strtod(numberText_.c_str(), nullptr);
        NextToken();
        return value;
    }
    if (tokenType_ == kName)
    {
        value = NameValue(token_);
        NextToken();
        return value;
    }
    if (token_.empty()) Fail(6);
    Fail(7);
}

double ExpressionParser::NameValue(std::string_view name) const
{
    // The constants come before the variables of the same name.
    if (EqualNoCase(name, "EULER")) return kEuler;
    if (EqualNoCase(name, "PI")) return kPi;
    double value = 0.0;
    if (variables_->GetVariable(name, value)) return value;
    Fail(103, name);
}

double ExpressionParser::CallFunction(std::string_view name, double x) const
{
    if (EqualNoCase(name, "ABS")) return std::fabs(x);
    if (EqualNoCase(name, "EXP")) return std::exp(x);
    if (EqualNoCase(name, "SIGN")) return Sign(x);
    if (EqualNoCase(name, "SQRT")) return std::sqrt(x);
    if (EqualNoCase(name, "LOG")) return std::log(x);
    if (EqualNoCase(name, "LOG10")) return std::log10(x);
    if (EqualNoCase(name, "SIN")) return std::sin(x);
    if (EqualNoCase(name, "COS")) return std::cos(x);
    if (EqualNoCase(name, "TAN")) return std::tan(x);
    if (EqualNoCase(name, "ASIN")) return std::asin(x);
    if (EqualNoCase(name, "ACOS")) return std::acos(x);
    if (EqualNoCase(name, "ATAN")) return std::atan(x);
    if (EqualNoCase(name, "FACTORIAL")) return Factorial(x, Column());
    Fail(102, name);
}
