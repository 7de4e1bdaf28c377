#include "app/waitpolicy.h"

#include <unistd.h>

#include <cstdlib>

void RestartWithBoundedSpinUnlessChosen(char** argv)
{
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
    if (argv == nullptr || argv[0] == nullptr) return;
    if (::setenv("GOMP_SPINCOUNT", kWaitingThreadSpins, 1) != 0) return;
    // The running program's own file, whatever path or name started it.
    ::execv("/proc/self/exe", argv);
    // Not restarted (no /proc, or the file is gone): run on as started,
    // leaving no variable that this process's runtime never read.
    ::unsetenv("GOMP_SPINCOUNT");
}
