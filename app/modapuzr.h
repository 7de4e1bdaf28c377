// ModellApplication: the driver of one model run, one control file.
//
// The entry point creates one application per control file and calls, in this
// order, init (set-up), run (time loop; its result becomes the exit status) and
// ClearMemory (teardown), then deletes it. Errors travel as ModelError codes.
//
// This is the seam the entry point calls: for now the set-up only checks that
// the control file can be opened, the run does nothing and returns 0, and the
// teardown has nothing to release.
#pragma once

#include <string>

class DiagnosticsLog;

class ModellApplication
{
public:
    ModellApplication() = default;
    virtual ~ModellApplication() = default;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Set-up from the control file argv[controlFileIndex]. The log is borrowed
    // and must outlive the application. Control file cannot be opened:
    // "FATAL: error opening <path>" and code 28.
    virtual void init(DiagnosticsLog* log, int argc, char** argv, int controlFileIndex);

    // Runs the model through time; returns the run's result (0 on a normal end).
    virtual int run();

    // Flushes the modules' buffers and releases them.
    virtual void ClearMemory();

private:
    DiagnosticsLog* log_ = nullptr;  // borrowed
    std::string controlFile_;
};
