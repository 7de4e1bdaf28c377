// Signal handling of a model run.
//
// SIGINT (Ctrl-C) only records the request in the process-wide Ctrl-C flag;
// the driver answers it later with a menu at a safe point between time steps.
// SIGFPE marks a floating-point exception in the process modules, which report
// it themselves at their next step. Both handlers act only while a current
// application is set, so a signal that arrives between two control files never
// reaches an application that is being set up or was deleted.
//
// No grid, stack, statistics, special-output or point file access is
// interrupted by SIGINT: a Ctrl-C pressed while such a file is open is kept
// and answered as soon as the access is over (the Ctrl-C flag is raised then,
// and the driver shows its menu at the next safe point). Afterwards a writer
// installs the Ctrl-C handler again and a reader gives SIGINT back its
// default action (Ctrl-C then ends the program), unless a press was kept or
// a run is in progress (RunSigint): from a run's set-up to the end of its
// teardown, when its states are in place, Ctrl-C never ends the program.
//
// The handlers are installed with sigaction, touch only lock-free atomics and
// write their text with write(2).
#pragma once

#include <csignal>
#include <string>

// Exit status of a run stopped by a real (synchronous) arithmetic fault, such
// as an integer division by zero: returning from the handler would execute the
// faulting instruction again, so the handler ends the process with this code.
constexpr int kFloatingPointFaultCode = 104;

// --- current application -------------------------------------------------

// The application of the run in progress (borrowed, never owned; null when no
// run is in progress). Setting a non-null application clears the Ctrl-C flag,
// as a fresh application starts with no request pending. The entry point sets
// it after each set-up and clears it before the application is deleted.
void SetCurrentApplication(void* application);
void* CurrentApplication();

// --- Ctrl-C flag -----------------------------------------------------------

// 0: nothing pending, 1: Ctrl-C pressed; the menu stores its answer here.
int CtrlCFlag();
void SetCtrlCFlag(int value);
// Returns the flag and clears it in one step (the poll at the start of a step).
int TakeCtrlCFlag();

// --- floating-point-error flags -----------------------------------------------

// Process-wide floating-point-error flag: 0 nothing pending, 1 raised by the
// handler. Set together with every registered module flag.
int FloatingPointErrorFlag();
void ClearFloatingPointErrorFlag();

// Process modules register their own flag (0 nothing pending, 1 raised, 2
// reported) so that the handler can raise it. The guard flag is the
// unsaturated zone's: while it is non-zero the handler does nothing (the
// exception is already pending or reported). Without a registered guard the
// process-wide flag takes its place. Returns false when every slot is taken.
constexpr int kMaxFloatingPointErrorFlags = 32;
bool RegisterFloatingPointErrorFlag(volatile std::sig_atomic_t* flag, bool isGuard = false);
void UnregisterFloatingPointErrorFlag(volatile std::sig_atomic_t* flag);

// Name of the open diagnostics file. After a real arithmetic fault the handler
// appends a FATAL line and "</Diag>" to it so that the file stays well formed.
// An empty name switches this off.
void SetFaultDiagnosticsFile(const std::string& fileName);

// --- handlers ----------------------------------------------------------------

// SIGINT handler: ignores further SIGINTs, then, if no request is pending,
// sets the Ctrl-C flag to 1 and writes "\nCntr-C pressed! please wait...\n\n".
void OnCtrlC(int signalNumber);

// SIGFPE handler (installed with SA_SIGINFO). A raised SIGFPE sets the
// floating-point-error flags and writes "floating point error\n" once; a real
// arithmetic fault writes a FATAL message and ends the process with
// kFloatingPointFaultCode.
void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);

// Installs OnCtrlC as the action of SIGINT; a press kept during the file
// access just ended is then answered as if it came now.
void InstallCtrlCHandler();
// Gives SIGINT its default action (the process ends on Ctrl-C); when a press
// was kept during the file access just ended, or while a run is in progress
// (RunSigint), installs the handler (answering a kept press) instead.
void RestoreDefaultSigint();
// For the time of a file access: a SIGINT does not interrupt it; the press is
// kept (while a current application is set) for InstallCtrlCHandler or
// RestoreDefaultSigint to answer.
void IgnoreSigint();
// Installs OnFloatingPointError as the action of SIGFPE.
void InstallFloatingPointHandler();

// For its lifetime a run is in progress: its set-up, time loop, teardown and
// the move of the states of its end into place. The Ctrl-C handler is
// installed at once, and a reader installs it again where it would give
// SIGINT its default action, so that a press at any moment of the run is
// recorded in the Ctrl-C flag and answered by the driver (during the set-up
// by cancelling the run once the set-up is over, in the time loop with the
// menu, in the teardown once the states are in place) instead of ending the
// program halfway by the signal: with some tables and grids rewritten, the
// temporaries of the states left behind, or a folder whose states were half
// moved into place.
class RunSigint
{
public:
    RunSigint();
    ~RunSigint();
    RunSigint(const RunSigint&) = delete;
    RunSigint& operator=(const RunSigint&) = delete;
};

// Keeps SIGINT from a file access for its lifetime (IgnoreSigint). On leaving
// the scope normally, a writer installs the Ctrl-C handler again and a reader
// restores the default action, a kept press being answered either way; when
// the scope is left by an exception, presses stay kept and unanswered (the
// run ends with the error anyway).
class SigintIgnoreGuard
{
public:
    enum class After
    {
        InstallHandler,  // after writing a file
        RestoreDefault,  // after reading a grid or stack, after a statistics header
    };

    explicit SigintIgnoreGuard(After after);
    ~SigintIgnoreGuard();
    SigintIgnoreGuard(const SigintIgnoreGuard&) = delete;
    SigintIgnoreGuard& operator=(const SigintIgnoreGuard&) = delete;

private:
    After after_;
    int uncaught_;
};
