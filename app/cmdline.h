// Command line and top level of torvi-richards.
//
// The program reads the diagnostics options, opens the one DiagnosticsLog of
// the process, writes the banner and runs one model per control file named on
// the command line, in order. The result of the last run, or the error code
// that stopped a run, becomes the exit status.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/driver.h"

class DiagnosticsLog;
namespace richards
{
class ModellApplication;
}
using richards::ModellApplication;

// Creates the application of one run; empty: a plain ModellApplication.
using ApplicationFactory = std::function<std::unique_ptr<ModellApplication>()>;

// True when the argument contains "-dumpmode", "-closeAfterDump" or
// "-repairAfterDump" anywhere (dump options of the unsaturated zone).
bool IsDumpOption(const char* argument);
// True for the dump options as written: "-dumpmode", "-dumpmode:<n>",
// "-closeAfterDump" and "-repairAfterDump".
bool IsDumpOptionItself(const char* argument);

// 1-based indices of the control-file arguments, in command-line order.
std::vector<int> ControlFileIndices(int argc, char** argv);

// "Richards, version 10.00.01, ..." with the compile date; no '$' left.
std::string VersionText();

// The six banner messages (DEBUG level, no prefix).
void WriteBanner(DiagnosticsLog& log);

// The usage message (FATAL) and the INFO message on the options. The caller
// throws code 2 afterwards.
void WriteUsage(DiagnosticsLog& log);

// Runs every control file with a fresh application, installing the SIGINT and
// SIGFPE handlers after each set-up; returns the last run's result. Throws
// ModelError{2} (after the usage text) when there is no argument, and passes on
// every error code of a run.
int RunControlFiles(DiagnosticsLog& log, int argc, char** argv,
                    const ApplicationFactory& makeApplication = {});

// The whole program: options, log, banner, control files, "exitcode" and
// "the end", and the top-level error handling. Returns the exit status (the
// operating system keeps its low 8 bits). Messages go to `screen`; problems
// that occur while no log exists go to `errors`.
int RichardsMain(int argc, char** argv, std::ostream& screen, std::ostream& errors,
                 const ApplicationFactory& makeApplication = {});
