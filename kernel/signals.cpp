#include "kernel/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

namespace
{
// Everything a handler touches is a lock-free atomic: it may run on any thread
// at any moment, also in the middle of an update by the control thread.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal flags need lock-free atomic integers");
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "the signal handlers need lock-free atomic pointers");

using FlagPointer = volatile std::sig_atomic_t*;

std::atomic<void*> g_currentApplication{nullptr};
std::atomic<int> g_ctrlCFlag{0};
// A Ctrl-C pressed while a file was open, answered once the access is over.
std::atomic<int> g_deferredCtrlC{0};
// A run is in progress: Ctrl-C is recorded, never the default action.
std::atomic<int> g_runInProgress{0};
std::atomic<int> g_fpeFlag{0};
std::atomic<FlagPointer> g_moduleFpeFlags[kMaxFloatingPointErrorFlags];
std::atomic<FlagPointer> g_guardFpeFlag{nullptr};

// The file name is kept in a string owned here; the handler only reads the
// published character pointer, which is withdrawn before the string changes.
std::string g_faultFileStorage;
std::atomic<const char*> g_faultFile{nullptr};

constexpr char kCtrlCMessage[] = "\nCntr-C pressed! please wait...\n\n";
constexpr char kFpeMessage[] = "floating point error\n";

// write(2) until everything is out; safe inside a handler.
void WriteAll(int fd, const char* text, std::size_t length)
{
    while (length > 0)
    {
        ssize_t n = ::write(fd, text, length);
        if (n < 0)
        {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

template <std::size_t N>
void WriteLiteral(int fd, const char (&text)[N])
{
    WriteAll(fd, text, N - 1);
}

void SetSigintAction(void (*action)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    // Interrupted reads (the Ctrl-C menu reads standard input) go on.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

// Ends the process after a real arithmetic fault. Only async-signal-safe calls:
// the screen gets a FATAL line, the diagnostics file (flushed at every message
// end) gets a FATAL line and its closing tag, then the process exits.
[[noreturn]] void AbortOnArithmeticFault()
{
    WriteLiteral(
        STDOUT_FILENO,
        "\nFATAL: floating point exception (arithmetic fault), program aborted with exit code 104\n");
    const char* diagFile = g_faultFile.load();
    if (diagFile != nullptr && diagFile[0] != '\0')
    {
        int fd = ::open(diagFile, O_WRONLY | O_APPEND);
        if (fd >= 0)
        {
            WriteLiteral(fd,
                         "\t<line level=\"0\" description= \"floating point exception (arithmetic fault), "
                         "program aborted with exit code 104\"/>\n</Diag>\n");
            ::close(fd);
        }
    }
    ::_exit(kFloatingPointFaultCode);
}
static_assert(kFloatingPointFaultCode == 104, "the fault messages name the exit code");
}  // namespace

void SetCurrentApplication(void* application)
{
    if (application != nullptr)
    {
        g_ctrlCFlag.store(0);
        g_deferredCtrlC.store(0);
    }
    g_currentApplication.store(application);
}

void* CurrentApplication() { return g_currentApplication.load(); }

int CtrlCFlag() { return g_ctrlCFlag.load(); }

void SetCtrlCFlag(int value) { g_ctrlCFlag.store(value); }

int TakeCtrlCFlag() { return g_ctrlCFlag.exchange(0); }

int FloatingPointErrorFlag() { return g_fpeFlag.load(); }

void ClearFloatingPointErrorFlag() { g_fpeFlag.store(0); }

bool RegisterFloatingPointErrorFlag(volatile std::sig_atomic_t* flag, bool isGuard)
{
    if (flag == nullptr) return false;
    if (isGuard) g_guardFpeFlag.store(flag);
    for (auto& slot : g_moduleFpeFlags)
    {
        FlagPointer expected = nullptr;
        if (slot.compare_exchange_strong(expected, flag)) return true;
    }
    return false;
}

void UnregisterFloatingPointErrorFlag(volatile std::sig_atomic_t* flag)
{
    if (flag == nullptr) return;
    FlagPointer guard = flag;
    g_guardFpeFlag.compare_exchange_strong(guard, nullptr);
    for (auto& slot : g_moduleFpeFlags)
    {
        FlagPointer expected = flag;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

void SetFaultDiagnosticsFile(const std::string& fileName)
{
    g_faultFile.store(nullptr);
    g_faultFileStorage = fileName;
    if (!g_faultFileStorage.empty()) g_faultFile.store(g_faultFileStorage.c_str());
}

void OnCtrlC(int /*signalNumber*/)
{
    const int savedErrno = errno;
    // Between two control files no application takes the request.
    if (g_currentApplication.load() != nullptr)
    {
        // Further Ctrl-Cs have no effect until the handler is installed again.
        SetSigintAction(SIG_IGN);
        int expected = 0;
        if (g_ctrlCFlag.compare_exchange_strong(expected, 1)) WriteLiteral(STDOUT_FILENO, kCtrlCMessage);
    }
    errno = savedErrno;
}

// SIGINT while a file is open: the access is not interrupted, the press is
// kept and answered when the access is over.
void OnCtrlCDuringFileAccess(int /*signalNumber*/)
{
    if (g_currentApplication.load() != nullptr) g_deferredCtrlC.store(1);
}

void OnFloatingPointError(int /*signalNumber*/, siginfo_t* info, void* /*context*/)
{
    // A positive code means the processor raised the exception at an
    // instruction; returning would run that instruction again, forever.
    if (info != nullptr && info->si_code > 0) AbortOnArithmeticFault();

    const int savedErrno = errno;
    InstallFloatingPointHandler();
    if (g_currentApplication.load() != nullptr)
    {
        FlagPointer guard = g_guardFpeFlag.load();
        const bool pending = guard != nullptr ? *guard != 0 : g_fpeFlag.load() != 0;
        if (!pending)
        {
            g_fpeFlag.store(1);
            for (auto& slot : g_moduleFpeFlags)
            {
                FlagPointer flag = slot.load();
                if (flag != nullptr) *flag = 1;
            }
            WriteLiteral(STDOUT_FILENO, kFpeMessage);
        }
    }
    errno = savedErrno;
}

void InstallCtrlCHandler()
{
    SetSigintAction(OnCtrlC);
    // a press kept during the file access just ended is answered now
    if (g_deferredCtrlC.exchange(0) != 0) OnCtrlC(SIGINT);
}

void RestoreDefaultSigint()
{
    // A press during the read is answered with the menu, not by ending the
    // program: it came while the run was meant to take it. During a run
    // every press is recorded: ended halfway, the run would leave the output
    // folder with some of its files rewritten, the temporaries of its states
    // or half of them moved into place, and no word said.
    if (g_deferredCtrlC.load() != 0 || g_runInProgress.load() != 0)
        InstallCtrlCHandler();
    else
        SetSigintAction(SIG_DFL);
}

void IgnoreSigint() { SetSigintAction(OnCtrlCDuringFileAccess); }

void InstallFloatingPointHandler()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnFloatingPointError;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGFPE, &sa, nullptr);
}

RunSigint::RunSigint()
{
    g_runInProgress.store(1);
    InstallCtrlCHandler();
}

RunSigint::~RunSigint() { g_runInProgress.store(0); }

SigintIgnoreGuard::SigintIgnoreGuard(After after) : after_(after), uncaught_(std::uncaught_exceptions())
{
    IgnoreSigint();
}

SigintIgnoreGuard::~SigintIgnoreGuard()
{
    // Left by an error: SIGINT stays ignored, the run ends with the error.
    if (std::uncaught_exceptions() > uncaught_) return;
    if (after_ == After::InstallHandler)
        InstallCtrlCHandler();
    else
        RestoreDefaultSigint();
}
