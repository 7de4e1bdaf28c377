#include "app/waitpolicy.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* SkipBlanks(const char* p)
{
    while (*p != '\0' && IsBlank(*p)) ++p;
    return p;
}

bool StartsWithWord(const char* p, const char* word)
{
    return ::strncasecmp(p, word, std::strlen(word)) == 0;
}
}  // namespace

bool WaitPolicyAccepted(const char* value)
{
    if (value == nullptr) return false;
    const char* p = SkipBlanks(value);
    if (StartsWithWord(p, "active"))
        p += 6;
    else if (StartsWithWord(p, "passive"))
        p += 7;
    else
        return false;
    return *SkipBlanks(p) == '\0';
}

bool SpinCountAccepted(const char* value)
{
    if (value == nullptr) return false;
    const char* p = SkipBlanks(value);
    if (StartsWithWord(p, "infinite") || StartsWithWord(p, "infinity")) return *SkipBlanks(p + 8) == '\0';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    p = SkipBlanks(p);
    if (*p != '\0')
    {
        if (std::strchr("kKmMgGtT", *p) == nullptr) return false;
        p = SkipBlanks(p + 1);
    }
    return *p == '\0';
}

bool StartedAsItself()
{
    // Started as itself, the program had the dynamic loader brought in by
    // the kernel, which says where (AT_BASE); started as "ld.so program ...",
    // the loader is what the kernel started, and /proc/self/exe names it.
    if (::getauxval(AT_BASE) == 0) return false;
    // /proc/self/exe must also be the file that was started
    const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    struct stat startedFile, ownFile;
    if (started == nullptr || ::stat(started, &startedFile) != 0 || ::stat("/proc/self/exe", &ownFile) != 0)
        return false;
    return startedFile.st_dev == ownFile.st_dev && startedFile.st_ino == ownFile.st_ino;
}

void RestartWithBoundedSpinUnlessChosen(char** argv)
{
    if (WaitPolicyAccepted(std::getenv("OMP_WAIT_POLICY")) ||
        SpinCountAccepted(std::getenv("GOMP_SPINCOUNT")))
        return;
    if (argv == nullptr || argv[0] == nullptr || !StartedAsItself()) return;
    const char* const userSpins = std::getenv("GOMP_SPINCOUNT");
    const std::string kept = userSpins != nullptr ? userSpins : "";
    if (::setenv("GOMP_SPINCOUNT", kWaitingThreadSpins, 1) != 0) return;
    // The running program's own file, whatever path or name started it.
    ::execv("/proc/self/exe", argv);
    // Not restarted (no /proc, or the file is gone): run on as started,
    // leaving the environment as this process's runtime read it.
    if (userSpins != nullptr)
        ::setenv("GOMP_SPINCOUNT", kept.c_str(), 1);
    else
        ::unsetenv("GOMP_SPINCOUNT");
}
