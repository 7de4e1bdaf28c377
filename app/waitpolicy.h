// How the OpenMP threads of a run wait between the parallel loops of a step.
//
// By default the runtime keeps a thread that has done its part of a loop
// spinning on its processor for a while, waiting for the next loop. On a
// machine whose other cores run other work, those spinning threads take
// processor time from the thread that still computes and from the other
// programs: a run can become slower than with one thread. The programs
// therefore let waiting threads sleep (passive waiting) unless the user has
// chosen how they wait, with OMP_WAIT_POLICY or with the GNU runtime's
// GOMP_SPINCOUNT.
//
// The runtime reads its settings once, when the program is loaded, before
// main runs: setting the variable in the running process is too late. The
// program starts itself again (same process, same arguments) with
// OMP_WAIT_POLICY=passive added to its environment, before any OpenMP call.
#pragma once

// Called first thing in main. Returns only when the user chose a wait policy
// (OMP_WAIT_POLICY or GOMP_SPINCOUNT set, even to an empty value) or when
// the program cannot start itself again; then the run goes on with the
// runtime's settings as they are. Otherwise the process continues as the
// restarted program.
void RestartWithPassiveWaitUnlessChosen(char** argv);
