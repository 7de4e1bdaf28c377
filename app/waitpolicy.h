// How the OpenMP threads of a run wait between the parallel loops of a step.
//
// By default the runtime keeps a thread that has done its part of a loop
// spinning on its processor for a long while (some 300,000 spins), waiting
// for the next loop. On a machine whose cores also run other work, those
// spinning threads take processor time from the thread that still computes
// and from the other programs: a run can become slower than with one thread.
// Threads that go to sleep at once (a passive wait) must be woken at every
// loop, which costs time where the cores are free. The programs therefore
// bound the spin: a waiting thread spins some 10,000 times (a few
// microseconds, about as long as the gap between two loops of a step) and
// then sleeps, unless the user has chosen how threads wait, with
// OMP_WAIT_POLICY or with the GNU runtime's GOMP_SPINCOUNT.
//
// The runtime reads its settings once, when the program is loaded, before
// main runs: setting the variable in the running process is too late. The
// program starts itself again (same process, same arguments) with
// GOMP_SPINCOUNT added to its environment, before any OpenMP call.
#pragma once

// Spins of a waiting thread before it sleeps, unless the user chose.
inline constexpr const char* kWaitingThreadSpins = "10000";

// Called first thing in main. Returns only when the user chose how threads
// wait (OMP_WAIT_POLICY or GOMP_SPINCOUNT set to a value the runtime accepts)
// or when the program cannot start itself again, among others when it was
// started through the dynamic loader ("ld.so torvi-richards ..."), which it
// would start again in its place; then the run goes on with the runtime's
// settings as they are. Otherwise the process continues as the restarted
// program. A value the runtime rejects (empty, "fast", "10 spins") counts as
// not set: the runtime warns about it and ignores it, and the restart sets
// GOMP_SPINCOUNT (replacing a rejected one).
void RestartWithBoundedSpinUnlessChosen(char** argv);

// What the runtime accepts: OMP_WAIT_POLICY "active" or "passive", and
// GOMP_SPINCOUNT a whole number with an optional k, M, G or T, or "infinite"
// / "infinity" (case and surrounding blanks do not count). Null: not set.
bool WaitPolicyAccepted(const char* value);
bool SpinCountAccepted(const char* value);

// True when the process was started as this program itself, not through the
// dynamic loader.
bool StartedAsItself();
