// Process modules that this build does not contain yet.
//
// The driver creates every process module in a fixed order, and each module
// reads its own control-file section. While the computations of a module are
// not part of the build, its class still reads the section header: a module
// switched off (flow control parameter 0) does nothing, and a module switched
// on stops the run with the message below and code kModuleNotBuiltCode, so a
// control file that asks for a process never runs silently without it.
#pragma once

#include <string>

#include "kernel/errors.h"

// Exit code of a run that switches on a module this build does not contain
// (the operating system reports its low 8 bits, 66).
constexpr int kModuleNotBuiltCode = 1090;

// "FATAL: the module <module> is switched on in section <section> ..." and
// code kModuleNotBuiltCode.
[[noreturn]] inline void StopUnbuiltModule(DiagnosticsLog& log, const std::string& module,
                                           const std::string& section, long switchValue)
{
    ThrowFatal(log, kModuleNotBuiltCode, "FATAL: the module ", module, " is switched on in section ", section,
               " (value ", switchValue,
               "), but this build of the model does not contain it yet.\nSwitch it off (value 0) to run "
               "the model without it.");
}
