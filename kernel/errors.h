// Error codes of the model: every fatal problem is reported to the diagnostics
// log with a "FATAL: ... [end-entry]" message and then travels as an integer
// code to the top level, where it becomes the exit status. ThrowFatal writes
// the "FATAL: " prefix itself; callers pass the text after it.
#pragma once

#include <utility>

#include "kernel/diaglog.h"

struct ModelError
{
    int code;
};

// Code used when something that is not an integer code (bad_alloc and the
// like) reaches a catch site that must turn it into one.
constexpr int kNonIntegerExceptionCode = 103;

// Writes the items as one message and ends it with "[end-entry]".
template <class... Items>
void LogMessage(DiagnosticsLog& log, const Items&... items)
{
    (log << ... << items);
    log << "[end-entry]";
}

// The level prefix of a fatal message.
constexpr const char* kFatalPrefix = "FATAL: ";

// Writes one fatal message, "FATAL: " followed by the items, and throws the
// code. The items carry no prefix of their own. Never call this from inside
// an OpenMP worker.
template <class... Items>
[[noreturn]] void ThrowFatal(DiagnosticsLog& log, int code, const Items&... items)
{
    LogMessage(log, kFatalPrefix, items...);
    throw ModelError{code};
}

// Writes a message exactly as given and throws the code: only for the few
// messages that end the run with a text of their own, without the "FATAL: "
// prefix ("ERROR: ..." of the infiltration model, the framed texts of the
// region lists). Such a message stands in the diagnostics file at the level
// its own opening gives it.
template <class... Items>
[[noreturn]] void ThrowFatalWithoutPrefix(DiagnosticsLog& log, int code, const Items&... items)
{
    LogMessage(log, items...);
    throw ModelError{code};
}

// Throws a code without writing anything (the message was written already).
[[noreturn]] inline void ThrowCode(int code) { throw ModelError{code}; }

// Runs the body of a constructor that reports its failure through an error
// out-parameter (the submodels): a ModelError stores its code in *errorOut
// and travels on; anything else stores kNonIntegerExceptionCode and travels
// on as ModelError with that code. The submodel base constructor stores its
// own failures the same way, so a derived constructor writes
//     ConstructGuarded(errorOut, [&] { ... reads of its section ... });
template <class Body>
void ConstructGuarded(int* errorOut, Body&& body)
{
    try
    {
        body();
    }
    catch (const ModelError& error)
    {
        if (errorOut) *errorOut = error.code;
        throw;
    }
    catch (...)
    {
        if (errorOut) *errorOut = kNonIntegerExceptionCode;
        throw ModelError{kNonIntegerExceptionCode};
    }
}
