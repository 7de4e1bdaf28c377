// Expression parser: evaluates one line of arithmetic and logical text (a
// formula or an assignment "name = formula") against a list of named
// variables, and answers with a text, "Ans = %g" or "Error: %s (col %i)".
// The silting-up model uses it for its user-defined infiltration formulas:
// it puts the cell's inputs into the variable list, evaluates its lines and
// reads the results back.
//
// A parser and its variable list hold all of their state; nothing is shared
// between parsers, so every worker of a parallel cell loop can use a parser of
// its own (one per row of cells).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Named real variables in insertion order. Names are compared without regard
// to case (ASCII); the stored spelling is the one of the latest assignment.
class VariableList
{
public:
    // Replaces the value (and the stored spelling of the name) of the variable
    // of that name, or appends a new variable. Always returns true.
    bool AddVariable(std::string_view name, double value);
    // The same operation as AddVariable.
    void SetVariable(std::string_view name, double value) { AddVariable(name, value); }
    // 1 and the value when the name is in the list, else 0 (value unchanged).
    int GetVariable(std::string_view name, double& value) const;
    // Removes every variable.
    void ClearVariables() { records_.clear(); }

    std::size_t Size() const { return records_.size(); }

private:
    struct Record
    {
        std::string name;
        double value;
    };
    // Position of the variable of that name; Size() when absent.
    std::size_t IndexOf(std::string_view name) const;
    const Record* Find(std::string_view name) const;
    std::vector<Record> records_;
};

class ExpressionParser
{
public:
    // The parser's own exception: raised where a fault in the line is found
    // and always caught by Evaluate, which turns it into the answer text.
    struct Error
    {
        int column;           // 1-based column of the offending token, or -1
        int id;               // error number, see the table in expressionparser.cpp
        std::string message;  // text of the id, followed by a name where it applies
    };

    // Longest line Evaluate accepts (error 200 beyond it).
    static constexpr std::size_t kMaxExpressionLength = 255;

    // Without a list the parser creates and owns an empty one; a list given by
    // the caller is used, not owned, and must outlive the parser.
    explicit ExpressionParser(VariableList* variables = nullptr);
    explicit ExpressionParser(VariableList& variables) : ExpressionParser(&variables) {}

    ExpressionParser(const ExpressionParser&) = delete;
    ExpressionParser& operator=(const ExpressionParser&) = delete;
    ExpressionParser(ExpressionParser&&) = default;
    ExpressionParser& operator=(ExpressionParser&&) = default;

    // Evaluates one line and returns "Ans = %g" with the value (also stored as
    // the variable "Ans") or "Error: %s (col %i)". Never throws an Error. The
    // returned text stays valid until the next Evaluate on this parser.
    const std::string& Evaluate(std::string_view text);

    // Value of the last successful evaluation (0 after a failed one).
    double Result() const { return result_; }

    // Access to the variable list in use, and the list operations themselves.
    VariableList& Variables() { return *variables_; }
    bool AddVariable(std::string_view name, double value) { return variables_->AddVariable(name, value); }
    void SetVariable(std::string_view name, double value) { variables_->SetVariable(name, value); }
    int GetVariable(std::string_view name, double& value) const
    {
        return variables_->GetVariable(name, value);
    }
    void ClearVariables() { variables_->ClearVariables(); }

private:
    enum TokenType
    {
        kNone = -1,
        kDelimiter = 0,  // operator, parenthesis or end of line (empty token)
        kNumber = 1,
        kName = 2,
        kFunction = 3,  // a name followed by "("
        kUnknown = 4,
    };

    void NextToken();
    int Column() const;
    [[noreturn]] void Fail(int id, std::string_view name = {}) const;

    double ParseStatement();
    double ParseBitwise();     // & | << >>
    double ParseComparison();  // = <> < > <= >=
    double ParseSum();         // + -
    double ParseProduct();     // * / % ||
    double ParsePower();       // ^
    double ParseFactorial();   // postfix !
    double ParseUnary();       // unary minus and functions
    double ParsePrimary();     // number, name or parenthesised expression
    double CallFunction(std::string_view name, double argument) const;
    double NameValue(std::string_view name) const;

    std::string expression_;    // copy of the line being evaluated
    std::size_t position_ = 0;  // next unread character of expression_
    std::string_view token_;    // current token, a view into expression_
    int tokenType_ = kNone;
    double result_ = 0.0;
    std::string output_;      // the text returned by Evaluate
    std::string numberText_;  // a number token, copied for its conversion
    std::unique_ptr<VariableList> ownList_;
    VariableList* variables_ = nullptr;
};
